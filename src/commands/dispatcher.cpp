#include "commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "commands/command_table.h"

namespace qm {
namespace {

template <std::size_t I>
CommandReply run_table_row(CommandContext& ctx, const Invoke& invoke) {
  return run_row(ctx, invoke, std::get<I>(kCommandRows));
}

template <std::size_t I>
Status read_table_row(CommandContext& ctx, const Invoke& invoke) {
  auto values = read_row(ctx, invoke, std::get<I>(kCommandRows));
  if (!values) return values.failure();
  return {};
}

template <std::size_t... I>
constexpr auto make_table(std::index_sequence<I...>) {
  std::array table{
      CommandEntry{std::get<I>(kCommandRows).command, &run_table_row<I>, &read_table_row<I>}...};
  std::sort(table.begin(), table.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return table;
}

constexpr auto kCommandTable = make_table(std::make_index_sequence<kCommandCount>{});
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

std::string command_names_typescript() {
  std::string out =
      "// Generated from the backend's command table (make command-names); a test keeps it in "
      "step.\nexport const COMMAND_NAMES = [\n";
  for (const auto& entry : kCommandTable) {
    out += "  \"";
    out += entry.name;
    out += "\",\n";
  }
  out += "] as const;\n\nexport type CommandName = (typeof COMMAND_NAMES)[number];\n";
  return out;
}

}  // namespace qm
