#include "commands/dispatcher.h"

#include <algorithm>
#include <array>

#include "commands/handlers.h"

namespace qm {
namespace {

constexpr auto make_table() {
  std::array table{
#define QM_TABLE_ENTRY(name) CommandEntry{#name, &handle_##name},
      QM_FOR_EACH_COMMAND(QM_TABLE_ENTRY)
#undef QM_TABLE_ENTRY
  };
  std::sort(table.begin(), table.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return table;
}

constexpr auto kCommandTable = make_table();
static_assert(kCommandTable.size() == 105);
static_assert(std::adjacent_find(kCommandTable.begin(), kCommandTable.end(),
                                 [](const CommandEntry& a, const CommandEntry& b) {
                                   return a.name == b.name;
                                 }) == kCommandTable.end(),
              "command names are unique");

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommandTable;
}

std::optional<CommandReply> dispatch_command(CommandContext& ctx, const Invoke& invoke) {
  // Whole-name byte comparison: no trimming, folding or prefix match.
  const std::string_view name = invoke.name;
  auto it = std::lower_bound(kCommandTable.begin(), kCommandTable.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  if (it == kCommandTable.end() || it->name != name) return std::nullopt;
  return it->handler(ctx, invoke);
}

}  // namespace qm
