#include "commands/dispatcher.h"

#include <algorithm>
#include <vector>

#include "commands/dispatcher_areas.h"

namespace qm {
namespace {

// The area units' entries joined and sorted by name. The wrappers live in those units, so the
// table is put together at the first call rather than at compile time; a test checks it holds
// every row once, in byte order.
std::vector<CommandEntry> join_areas() {
  std::vector<CommandEntry> table;
  for (auto area : {dispatch_areas::capsule_runs_memory_entries(),
                    dispatch_areas::library_knowledge_training_entries()}) {
    table.insert(table.end(), area.begin(), area.end());
  }
  std::sort(table.begin(), table.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return table;
}

const std::vector<CommandEntry>& sorted_table() {
  static const std::vector<CommandEntry> table = join_areas();
  return table;
}

}  // namespace

std::span<const CommandEntry> command_table() {
  return sorted_table();
}

std::optional<CommandReply> dispatch_command(CommandContext& ctx, const Invoke& invoke) {
  // Whole-name byte comparison: no trimming, folding or prefix match.
  const std::string_view name = invoke.name;
  const auto& table = sorted_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  return it->handler(ctx, invoke);
}

std::string command_names_typescript() {
  std::string out =
      "// Generated from the backend's command table (make command-names); a test keeps it in "
      "step.\nexport const COMMAND_NAMES = [\n";
  for (const auto& entry : sorted_table()) {
    out += "  \"";
    out += entry.name;
    out += "\",\n";
  }
  out += "] as const;\n\nexport type CommandName = (typeof COMMAND_NAMES)[number];\n";
  return out;
}

}  // namespace qm
