#include "shell/bridge.h"

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "commands/page_call.h"
#include "platform/utf8.h"
#include "shell/file_dialog.h"
#include "shell/gobject_ptr.h"
#include "shell/test_hooks.h"

namespace qm::shell {
namespace {

constexpr const char* kHandlerName = "quillmark";

// Runs before any page script. Every reply arrives as the text of a rejection, tagged by its first
// character: "=" and the answer's JSON text, decoded here; "!" and the command's error text. An
// untagged one is WebKit's own and is passed on as it is. WebKit rejects with an Error object:
// the page sees the plain text. `listen` takes a callback for progress events, which the shell
// hands in through __QUILLMARK_PROGRESS__; a listener that throws does not keep the others from
// theirs. The page's alert and confirm show nothing.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.quillmark;
  const settle = (e) => {
    const text = e && typeof e.message === "string" ? e.message : String(e);
    if (text[0] === "=") {
      try {
        return JSON.parse(text.slice(1));
      } catch {
        throw "The answer is not valid JSON";
      }
    }
    throw text[0] === "!" ? text.slice(1) : text;
  };
  const invoke = (name, args) =>
    handler.postMessage({ name, args: args === undefined ? {} : args }).then(() => {
      throw "The answer did not come as text";
    }, settle);
  const listeners = new Set();
  const listen = (callback) => {
    if (typeof callback !== "function") throw new TypeError("listen takes a function");
    const entry = { callback };
    listeners.add(entry);
    return () => {
      listeners.delete(entry);
    };
  };
  const deliver = (events) => {
    for (const event of events) {
      for (const entry of [...listeners]) {
        try {
          entry.callback(Object.freeze({ ...event }));
        } catch (e) {
          queueMicrotask(() => {
            throw e;
          });
        }
      }
    }
  };
  Object.defineProperty(window, "__QUILLMARK_IPC__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__QUILLMARK_PROGRESS__", {
    value: deliver,
    writable: false,
    configurable: false,
  });
  window.alert = () => {};
  window.confirm = () => false;
})();)JS";

// Answers travel as text, never as a script value. A reply's value works only when made in the
// script context WebKit holds for messages at that moment, which it drops after some 10 s without
// one; a value made anywhere else (a context of the program's own, or the message's once dropped)
// corrupts WebKit's heap once answers are large, strings included. The error message is the
// reply's one channel of plain text; the bridge script reads its tag.
void reply_tagged(WebKitScriptMessageReply* reply, char tag, std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message.push_back(tag);
  message.append(text);
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

void reply_with(WebKitScriptMessageReply* reply, const CommandReply& answer) {
  if (!answer.ok) {
    // Rejection texts may carry paths and system messages, whose bytes need not be UTF-8.
    reply_tagged(reply, '!', utf8_lossy(answer.text));
  } else if (utf8_check(answer.text).valid) {
    reply_tagged(reply, '=', answer.text);
  } else {
    reply_tagged(reply, '!', "The answer is not valid JSON");
  }
}

gboolean unref_reply(gpointer reply) {
  webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
  return G_SOURCE_REMOVE;
}

// WebKit's objects are not thread-safe: the last reference to a reply is dropped on the main
// thread, through the main loop when the caller is another thread. (Not g_main_context_invoke,
// which runs the call on the calling thread whenever no loop holds the context.)
void release_on_main(WebKitScriptMessageReply* reply) {
  if (g_main_context_is_owner(g_main_context_default())) {
    webkit_script_message_reply_unref(reply);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, unref_reply, reply, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Keeps the reply alive until an answer given later, on the main thread, exactly once. Copies of
// the callback travel to the command thread and the long-work lane, and the last copy may end
// there: the reply is let go on the main thread right after its answer, and one never answered
// is handed back to the main thread.
std::function<void(CommandReply)> later_reply(WebKitScriptMessageReply* reply) {
  struct Held {
    WebKitScriptMessageReply* reply;
    explicit Held(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    ~Held() {
      if (reply) release_on_main(reply);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  };
  auto held = std::make_shared<Held>(reply);
  return [held](CommandReply answer) {
    if (!held->reply) return;
    reply_with(held->reply, answer);
    webkit_script_message_reply_unref(std::exchange(held->reply, nullptr));
  };
}

CommandReply slow_test_call(const nlohmann::json& args) {
  const auto ms = args.is_object() && args.contains("ms") && args["ms"].is_number_unsigned()
                      ? args["ms"].get<unsigned>()
                      : 0u;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // Test-only, like the call itself: answers its `echo` argument, so a window test can ask for
  // answers of any size and compare what arrives with what it sent.
  if (args.is_object() && args.contains("echo")) return CommandReply::json(args["echo"].dump());
  return CommandReply::json("null");
}

void handle_message(BridgeTarget* target, JSCValue* message, WebKitScriptMessageReply* reply) {
  gchar* raw = jsc_value_is_object(message) ? jsc_value_to_json(message, 0) : nullptr;
  GCharPtr text(raw);
  nlohmann::json parsed;
  std::string error;
  if (!text.s || !parse_outside_json(text.s, parsed, error) || !parsed.is_object()) {
    reply_with(reply, CommandReply::error("Malformed command message: expected an object"));
    return;
  }
  auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string()) {
    reply_with(reply, CommandReply::error("Malformed command message: no command name"));
    return;
  }
  auto args = parsed.find("args");
  if (args == parsed.end() || !args->is_object()) {
    reply_with(reply,
               CommandReply::error("Malformed command message: arguments must be an object"));
    return;
  }

  Invoke invoke;
  invoke.name = name->get<std::string>();
  invoke.payload = std::move(*args);

  if (invoke.name == kDialogOpenCommand) {
    DialogOptions options;
    if (!read_dialog_options(invoke.payload, options, error)) {
      reply_with(reply, CommandReply::error(error));
      return;
    }
    if (!target->dialog_answer_file.empty()) {
      reply_with(reply, take_dialog_answer(target->dialog_answer_file));
      return;
    }
    open_file_dialog(target->dialog_parent(), options, later_reply(reply));
    return;
  }

  if (invoke.name == kTaskCancelCommand) {
    if (target->lane) target->lane->cancel();
    reply_with(reply, CommandReply::json("null"));
    return;
  }

  if (target->slow_test_call && invoke.name == kSlowTestCall) {
    target->thread->submit([args = std::move(invoke.payload)] { return slow_test_call(args); },
                           later_reply(reply));
    return;
  }

  CommandContext* commands = target->commands;
  LongWorkLane* lane = target->lane;
  target->thread->submit(
      CommandThread::DeferredWork([commands, lane, invoke = std::move(invoke)](
                                      CommandThread::Done later) -> std::optional<CommandReply> {
        return lane->run_or_start(invoke, std::move(later), [&] {
          return route_page_call(*commands, invoke, [](auto&) {
            return CommandReply::error("The file dialog is not available here");
          });
        });
      }),
      later_reply(reply));
}

// No exception may escape into WebKit: whatever a message throws becomes its rejection.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* target = static_cast<BridgeTarget*>(user_data);
  try {
    handle_message(target, message, reply);
  } catch (const std::exception& e) {
    reply_with(reply, CommandReply::error(e.what()));
  } catch (...) {
    reply_with(reply, CommandReply::error("The command message failed"));
  }
  return TRUE;
}

}  // namespace

std::string progress_delivery_script(const std::string& events_json) {
  return "window.__QUILLMARK_PROGRESS__ && window.__QUILLMARK_PROGRESS__(" + events_json +
         "); void 0;";
}

void install_bridge(WebKitUserContentManager* content, BridgeTarget* target) {
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quillmark", G_CALLBACK(on_message),
                   target);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
}

}  // namespace qm::shell
