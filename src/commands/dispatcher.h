#pragma once
// The single entry of page commands into the backend.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/invoke.h"

namespace qm {

using CommandHandler = CommandReply (*)(CommandContext& ctx, const Invoke& invoke);
using CommandReader = Status (*)(CommandContext& ctx, const Invoke& invoke);

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
  // Reads the command's inputs by its row, as the handler does, without calling its function.
  CommandReader read_inputs;
};

// The fixed table of every command, sorted by name (byte order).
std::span<const CommandEntry> command_table();

// Selects the command by its exact name and runs it to completion. Nothing when no command bears
// the name; the caller then rejects the call with "Command {name} not found".
std::optional<CommandReply> dispatch_command(CommandContext& ctx, const Invoke& invoke);

// The page's list of command names as a TypeScript module (ui/src/lib/commandNames.ts), so a
// misspelt name fails the page's type check.
std::string command_names_typescript();

}  // namespace qm
