/*
 * Turns a page's call, a command name with its arguments as JSON text, into one CommandReply. The
 * text is checked for depth, parsed into an Invoke and routed by name: a "plugin:" name can reach
 * only the file dialog opener, and other names go to the dispatcher's table. Malformed text, bad
 * dialog options and unknown names come back as error replies. The chosen paths of a dialog are
 * shaped into a reply here too.
 */
#include "commands/page_call.h"

#include "commands/dispatcher.h"
#include "json/json_nesting.h"
#include "platform/utf8.h"

namespace qm {
namespace {

// Generous for real arguments (an ignored extra key may nest deeply), small enough that nothing
// later walks a value deep enough to exhaust the stack.
constexpr int kMaxNesting = 512;

}  // namespace

bool parse_outside_json(std::string_view text, nlohmann::json& out, std::string& error) {
  // Checked before the parse, so a text nested too deeply never becomes a value; `out` is
  // untouched on this path.
  if (!json_nesting_within(text, kMaxNesting)) {
    error = "recursion limit exceeded";
    return false;
  }
  // With exceptions off, a syntax error gives a discarded value, so `out` is overwritten even on
  // failure.
  out = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  return true;
}

CommandReply dialog_answer(const std::vector<std::string>& paths, bool multiple) {
  for (const std::string& path : paths) {
    // One bad path rejects the whole answer. The dump below would replace its bad bytes and hand
    // the page a name that no longer matches the file.
    if (!utf8_check(path).valid) {
      return CommandReply::error("The chosen file's name is not valid UTF-8: " + utf8_lossy(path));
    }
  }
  // With no paths, the answer is [] when `multiple` is set and null otherwise; for a single
  // choice, paths after the first are dropped.
  nlohmann::json answer = nullptr;
  if (multiple) {
    answer = paths;
  } else if (!paths.empty()) {
    answer = paths.front();
  }
  return CommandReply::json(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool read_dialog_options(const nlohmann::json& args, DialogOptions& out, std::string& error) {
  // Missing or null options succeed with the defaults. After a failure `out` may hold the options
  // read before the bad one.
  out = {};
  if (!args.is_object() || !args.contains("options") || args["options"].is_null()) return true;
  const auto& options = args["options"];
  if (!options.is_object()) {
    error = "dialog options must be an object";
    return false;
  }
  if (auto it = options.find("multiple"); it != options.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      error = "dialog option `multiple` must be a boolean";
      return false;
    }
    out.multiple = it->get<bool>();
  }
  if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) {
      error = "dialog option `filters` must be a list";
      return false;
    }
    for (const auto& f : *it) {
      DialogFilter filter;
      // Each `contains` must come before its `[]`, which on a const object requires the key to
      // exist.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        error = "each dialog filter needs a `name` and a list of `extensions`";
        return false;
      }
      filter.name = f["name"].get<std::string>();
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) {
          error = "dialog filter extensions must be strings";
          return false;
        }
        filter.extensions.push_back(e.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return true;
}

CommandReply route_page_call(CommandContext& ctx, Invoke invoke, const DialogOpener& open_dialog) {
  if (invoke.name.starts_with("plugin:")) {
    if (invoke.name != kDialogOpenCommand) {
      return CommandReply::error("Command " + invoke.name + " not allowed by ACL");
    }
    DialogOptions options;
    std::string error;
    if (!read_dialog_options(invoke.payload, options, error)) return CommandReply::error(error);
    return open_dialog(options);
  }
  // Empty only when no row bears the name; a handler's own error is a reply and is returned
  // unchanged.
  if (auto reply = dispatch_command(ctx, invoke)) return std::move(*reply);
  return CommandReply::error("Command " + invoke.name + " not found");
}

CommandReply route_page_call_text(CommandContext& ctx, std::string name, std::string_view args_json,
                                  const DialogOpener& open_dialog) {
  Invoke invoke;
  invoke.name = std::move(name);
  std::string error;
  // Any JSON kind passes here, not just an object, but empty text is an error.
  if (!parse_outside_json(args_json, invoke.payload, error)) {
    return CommandReply::error("Command arguments are " + error);
  }
  return route_page_call(ctx, std::move(invoke), open_dialog);
}

}  // namespace qm
