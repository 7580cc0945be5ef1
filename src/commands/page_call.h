#pragma once
// What every transport (the window's script-message bridge, the test harness) does with one call
// from the page: framework plugin calls, the program's commands, and the texts of refusals.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invoke.h"

namespace qm {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

// Shows the file-open dialog and answers the chosen path, the list of paths, or null (JSON text).
using DialogOpener = std::function<CommandReply(const DialogOptions&)>;

inline constexpr std::string_view kDialogOpenCommand = "plugin:dialog|open";

// Parses JSON text from outside with a nesting limit, so deep input fails with a text, not a crash.
// On failure answers false and sets `error`.
bool parse_outside_json(std::string_view text, nlohmann::json& out, std::string& error);

// The answer of an accepted dialog as JSON text: every chosen path when `multiple`, else the first
// or null. A path that is not valid UTF-8 cannot be written as JSON text, nor would a repaired
// name open the file: the answer is then an error naming it with the bad bytes replaced.
CommandReply dialog_answer(const std::vector<std::string>& paths, bool multiple);

// Reads the `options` argument of the dialog command.
bool read_dialog_options(const nlohmann::json& args, DialogOptions& out, std::string& error);

// Routes one parsed call: plugin calls to the dialog (or the ACL refusal), everything else to the
// dispatcher (or "Command {name} not found").
CommandReply route_page_call(CommandContext& ctx, Invoke invoke, const DialogOpener& open_dialog);

// The same from the JSON text of the call's arguments, as transports receive it.
CommandReply route_page_call_text(CommandContext& ctx, std::string name, std::string_view args_json,
                                  const DialogOpener& open_dialog);

}  // namespace qm
