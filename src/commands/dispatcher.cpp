#include "commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "commands/command_table.h"
#include "commands/dispatcher_areas.h"

namespace qm {
namespace {

using namespace dispatch_areas;

// The names alone, sorted at compile time, so a repeated name stops the build.
template <std::size_t... I>
constexpr auto sorted_names(std::index_sequence<I...>) {
  std::array names{std::get<I>(kCommandRows).command...};
  std::sort(names.begin(), names.end());
  return names;
}

constexpr auto kSortedNames = sorted_names(std::make_index_sequence<kCommandCount>{});
static_assert(kSortedNames.size() == 105);
static_assert(std::adjacent_find(kSortedNames.begin(), kSortedNames.end()) == kSortedNames.end(),
              "command names are unique");

using Table = std::array<CommandEntry, kCommandCount>;

// The areas' entries joined and sorted by name; the wrappers live in other units, so this is
// done once at the first call rather than at compile time.
Table join_areas() {
  Table table{};
  std::size_t next = 0;
  for (auto area : {capsule_entries(), runs_entries(), memory_entries(), library_entries(),
                    knowledge_entries(), training_entries()}) {
    for (const auto& entry : area) table[next++] = entry;
  }
  std::sort(table.begin(), table.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return table;
}

const Table& sorted_table() {
  static const Table table = join_areas();
  return table;
}

}  // namespace

std::span<const CommandEntry> command_table() {
  return sorted_table();
}

std::optional<CommandReply> dispatch_command(CommandContext& ctx, const Invoke& invoke) {
  // Whole-name byte comparison: no trimming, folding or prefix match.
  const std::string_view name = invoke.name;
  const Table& table = sorted_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  return it->handler(ctx, invoke);
}

std::string command_names_typescript() {
  std::string out =
      "// Generated from the backend's command table (make command-names); a test keeps it in "
      "step.\nexport const COMMAND_NAMES = [\n";
  for (std::string_view name : kSortedNames) {
    out += "  \"";
    out += name;
    out += "\",\n";
  }
  out += "] as const;\n\nexport type CommandName = (typeof COMMAND_NAMES)[number];\n";
  return out;
}

}  // namespace qm
