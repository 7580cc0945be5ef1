// Test harness: serves the embedded page and the command dispatcher over HTTP on 127.0.0.1, so the
// real page can be driven in a headless browser against the real backend.
//
//   quillmark-harness [--port N]      (0 or absent: a free port)
//
// GET /...                 the page's files, served as the window's scheme serves them
// POST /__ipc/<command>    JSON argument object -> 200 with the answer, or 400 with the rejection
// POST /__test/dialog      {"path": ...} -> the answer of the next file-dialog call
// GET /__events?after=N    progress events numbered after N, as soon as there is one (or after
//                          about 25 s with none): {"seq": latest, "events": [{task, phase, done,
//                          total}, ...]}, at most one per task every 100 ms, always the latest;
//                          without `after`, at once: the latest number and no events
//
// The long commands (an import, a full index build) run on the long-work lane as in the window:
// every other command keeps its turn meanwhile, and "plugin:task|cancel" is answered at once.
//
// Only loopback Host names with the harness's own port are served, and a POST must carry
// application/json and no Origin but the harness's own, so no other site the test browser visits
// can run commands. The harness holds the data directory's lock for its life, as the program does.

#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capsule/data_dir_lock.h"
#include "capsule/runtime_state.h"
#include "commands/background_work.h"
#include "commands/long_work.h"
#include "commands/page_call.h"
#include "commands/progress_feed.h"
#include "platform/app_paths.h"
#include "platform/utf8.h"
#include "webfiles/web_files.h"

namespace {

constexpr size_t kMaxBody = 16u * 1024 * 1024;
// A long-poll for events answers after this long with none; well within a browser's patience.
constexpr auto kEventsWait = std::chrono::seconds(25);

// Hands out turns in the order requests arrive, one at a time: the window's command thread runs
// the page's calls that way, while each connection has a thread of its own for the page's files.
class CommandTurns {
 public:
  class Turn {
   public:
    explicit Turn(CommandTurns& turns) : turns_(turns) {
      std::unique_lock lock(turns_.mutex_);
      const std::uint64_t mine = turns_.next_ticket_++;
      turns_.changed_.wait(lock, [&] { return turns_.serving_ == mine; });
    }
    ~Turn() {
      {
        std::lock_guard lock(turns_.mutex_);
        ++turns_.serving_;
      }
      turns_.changed_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    CommandTurns& turns_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

struct Harness {
  qm::ProgressFeed events;  // first: outlives the work that reports to it
  qm::ManagedState state;
  qm::CommandContext commands{qm::AppHandle{qm::application_data_dir()}, state};
  qm::LongWorkLane lane{commands};
  // The command context and the dialog answer are used only within a turn.
  CommandTurns turns;
  std::optional<nlohmann::json> next_dialog_answer;
  // Set once the daemon is listening, read by every connection's thread.
  std::atomic<uint16_t> port = 0;
};

struct Upload {
  std::string body;
  bool too_large = false;
};

MHD_Result send(MHD_Connection* connection, unsigned status, const std::string& body,
                const char* content_type, const char* policy = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, "Content-Type", content_type);
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (policy) MHD_add_response_header(response, "Content-Security-Policy", policy);
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

// Rejection texts may carry paths and system messages, whose bytes need not be UTF-8.
MHD_Result send_json_text(MHD_Connection* connection, unsigned status, std::string_view text) {
  return send(connection, status, nlohmann::json(qm::utf8_lossy(text)).dump(), "application/json");
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The Host header as host and port, compared exactly: a loopback name, then nothing or ":" and
// the harness's own port.
bool is_own_host(const char* header, uint16_t port) {
  if (!header) return false;
  const std::string_view host(header);
  std::string_view name;
  std::string_view rest;
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    rest = host.substr(close + 1);
  } else {
    const auto colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return false;
  if (rest.empty()) return true;
  if (!rest.starts_with(':') || !all_digits(rest.substr(1)) || rest.size() > 6) return false;
  return std::stoul(std::string(rest.substr(1))) == port;
}

// A POST from a page of another origin is refused; no Origin at all (a test's own fetch) passes.
bool is_own_origin(const char* origin, uint16_t port) {
  if (!origin) return true;
  const std::string_view text(origin);
  // Compared in pieces: GCC 12 at -O3 misreads `"..." + std::string` as an overlapping copy.
  const std::string port_text = std::to_string(port);
  for (const std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (text.size() == host.size() + 1 + port_text.size() && text.starts_with(host) &&
        text[host.size()] == ':' && text.substr(host.size() + 1) == port_text) {
      return true;
    }
  }
  return false;
}

// A cross-site form or `text/plain` fetch needs no preflight; requiring JSON makes one necessary,
// and the harness answers no preflight.
bool is_json_content(const char* content_type) {
  if (!content_type) return false;
  std::string_view type(content_type);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  return type.size() == 16 && strncasecmp(type.data(), "application/json", 16) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes the URL in place, except "%00": the handler receives the URL as a C string, and
// a decoded NUL would cut "/__ipc/name%00x" down to a command of the prefix's name.
size_t unescape_url(void*, MHD_Connection*, char* text) {
  char* out = text;
  for (const char* in = text; *in;) {
    if (in[0] == '%' && in[1] && in[2]) {
      const int high = hex_value(in[1]);
      const int low = hex_value(in[2]);
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        *out++ = static_cast<char>(high * 16 + low);
        in += 3;
        continue;
      }
    }
    *out++ = *in++;
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

MHD_Result answer_ipc(Harness& harness, MHD_Connection* connection, std::string name,
                      const std::string& body) {
  nlohmann::json args;
  std::string error;
  if (!qm::parse_outside_json(body, args, error)) {
    return send_json_text(connection, 400,
                          "The request body is not a JSON argument object: " + error);
  }
  if (!args.is_object()) {
    return send_json_text(connection, 400, "The request body must be a JSON object of arguments");
  }
  qm::Invoke invoke{std::move(name), std::move(args), false};
  if (invoke.name == qm::kTaskCancelCommand) {
    harness.lane.cancel();
    return send(connection, 200, "null", "application/json");
  }
  // A long command takes its turn only to start; its answer is awaited outside the turns.
  auto later = std::make_shared<std::promise<qm::CommandReply>>();
  std::optional<CommandTurns::Turn> turn(std::in_place, harness.turns);
  std::optional<qm::CommandReply> now = harness.lane.run_or_start(
      invoke, [later](qm::CommandReply answer) { later->set_value(std::move(answer)); },
      [&] {
        return qm::route_page_call(harness.commands, invoke, [&](const qm::DialogOptions&) {
          nlohmann::json answer = harness.next_dialog_answer.value_or(nullptr);
          harness.next_dialog_answer.reset();
          return qm::CommandReply::json(answer.dump());
        });
      });
  turn.reset();
  const qm::CommandReply reply = now ? std::move(*now) : later->get_future().get();
  if (reply.ok) return send(connection, 200, reply.text, "application/json");
  return send_json_text(connection, 400, reply.text);
}

MHD_Result answer_dialog_hook(Harness& harness, MHD_Connection* connection,
                              const std::string& body) {
  nlohmann::json value;
  std::string error;
  if (!qm::parse_outside_json(body, value, error) || !value.is_object() ||
      !value.contains("path")) {
    return send_json_text(connection, 400, "expected {\"path\": string, list or null}");
  }
  const auto& path = value["path"];
  bool valid = path.is_null() || path.is_string();
  if (path.is_array()) {
    valid = true;
    for (const auto& p : path) valid = valid && p.is_string();
  }
  if (!valid) {
    return send_json_text(connection, 400, "path must be a string, a list of strings or null");
  }
  {
    CommandTurns::Turn turn(harness.turns);
    harness.next_dialog_answer = path;
  }
  return send(connection, 200, "null", "application/json");
}

MHD_Result answer_events(Harness& harness, MHD_Connection* connection) {
  const char* after_text = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
  if (after_text && (!all_digits(after_text) || std::strlen(after_text) > 18)) {
    return send_json_text(connection, 400, "after must be a whole number");
  }
  // Without `after`: where the feed stands now, at once, so a new listener starts from there.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = after_text ? now + kEventsWait : now;
  const std::uint64_t after = after_text ? std::stoull(after_text) : UINT64_MAX;
  auto batch = harness.events.wait_after(after, deadline);
  if (!after_text) batch.events.clear();
  nlohmann::json events = nlohmann::json::parse(qm::progress_events_json(batch.events));
  return send(connection, 200, nlohmann::json{{"seq", batch.seq}, {"events", events}}.dump(),
              "application/json");
}

MHD_Result handle_request(Harness& harness, MHD_Connection* connection, const char* url,
                          const char* method, const char* upload_data, size_t* upload_data_size,
                          void** request_state) {
  const bool post = std::strcmp(method, "POST") == 0;
  if (post) {
    auto* upload = static_cast<Upload*>(*request_state);
    if (!upload) {
      *request_state = new Upload;
      return MHD_YES;
    }
    if (*upload_data_size) {
      if (upload->body.size() + *upload_data_size > kMaxBody) {
        upload->too_large = true;
      } else {
        upload->body.append(upload_data, *upload_data_size);
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
  }

  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  if (!is_own_host(host, harness.port)) {
    return send(connection, 403, "Forbidden: not a loopback host", "text/plain");
  }

  const std::string path = url ? url : "/";
  if (post) {
    auto* upload = static_cast<Upload*>(*request_state);
    const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
    if (!is_own_origin(origin, harness.port)) {
      return send_json_text(connection, 403, "Forbidden: a request from another origin");
    }
    const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
    if (!is_json_content(type)) {
      return send_json_text(connection, 415, "The request body must be sent as application/json");
    }
    if (upload->too_large) return send_json_text(connection, 413, "The request body is too large");
    if (path.starts_with("/__ipc/")) {
      return answer_ipc(harness, connection, path.substr(std::strlen("/__ipc/")), upload->body);
    }
    if (path == "/__test/dialog") return answer_dialog_hook(harness, connection, upload->body);
    return send_json_text(connection, 404, "No such endpoint");
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    return send(connection, 405, "Method not allowed", "text/plain");
  }
  if (path == "/__events") return answer_events(harness, connection);
  auto served = qm::serve_web_request(qm::embedded_web_files(), path);
  if (!served) return send(connection, 404, "Not found", "text/plain");
  return send(connection, 200, served->body, served->content_type.c_str(),
              served->content_security_policy ? served->content_security_policy->c_str() : nullptr);
}

// No exception may end the process: whatever a request throws becomes its rejection.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** request_state) {
  auto& harness = *static_cast<Harness*>(cls);
  try {
    return handle_request(harness, connection, url, method, upload_data, upload_data_size,
                          request_state);
  } catch (const std::exception& e) {
    return send_json_text(connection, 400, e.what());
  } catch (...) {
    return send_json_text(connection, 400, "The request failed");
  }
}

void on_completed(void*, MHD_Connection*, void** request_state, MHD_RequestTerminationCode) {
  delete static_cast<Upload*>(*request_state);
  *request_state = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: quillmark-harness [--port N]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);

  static Harness harness;
  harness.state.progress = [](const qm::ProgressEvent& event) {
    try {
      harness.events.post(event);
    } catch (...) {
      // A sink never throws into the work that reports.
    }
  };
  auto lock = qm::lock_data_dir(harness.commands.app.data_dir);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().c_str());
    return 1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // A thread per connection, so the page's files never wait behind a running command; the
  // commands themselves still take turns (CommandTurns).
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, &on_request, &harness, MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_UNESCAPE_CALLBACK,
      &unescape_url, nullptr, MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
      MHD_OPTION_END);
  if (!daemon) {
    std::fprintf(stderr, "could not listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  harness.port = info ? info->port : static_cast<uint16_t>(port);
  std::printf("listening on http://127.0.0.1:%u\n", harness.port.load());
  std::fflush(stdout);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  // The window's order: no new command, the running long one cancelled and awaited, the waiting
  // long-polls answered, the connections' threads joined, then the background work.
  harness.lane.stop();
  harness.events.stop();
  MHD_stop_daemon(daemon);
  qm::stop_background_work(harness.state);
  return 0;
}
