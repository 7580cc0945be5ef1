#pragma once
// The dispatcher's wrappers, compiled an area at a time. Every row's wrapper instantiates the
// argument readers and answer writers of its inputs and result; one unit holding all of them took
// minutes and gigabytes to optimise, so each area of the table gets a unit of its own
// (dispatcher_<area>.cpp) and the dispatcher joins their entries.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "commands/command_table.h"
#include "commands/dispatcher.h"

namespace qm::dispatch_areas {

// The table's areas in table order; each runs from its first command up to the next area's.
enum class Area : std::size_t { capsule, runs, memory, library, knowledge, training };
inline constexpr std::size_t kAreaCount = 6;

inline constexpr std::array<std::size_t, kAreaCount + 1> kAreaBounds{
    command_table_detail::index_of<"create_capsule">(),
    command_table_detail::index_of<"create_run">(),
    command_table_detail::index_of<"create_memory_proposal">(),
    command_table_detail::index_of<"import_ai_export">(),
    command_table_detail::index_of<"retrieve">(),
    command_table_detail::index_of<"get_training_state">(),
    kCommandCount,
};

constexpr bool bounds_cover_the_table() {
  if (kAreaBounds.front() != 0) return false;
  for (std::size_t i = 1; i < kAreaBounds.size(); ++i) {
    if (kAreaBounds[i - 1] >= kAreaBounds[i]) return false;
  }
  return true;
}
static_assert(bounds_cover_the_table(),
              "every area holds rows, in table order, from the first row");

constexpr std::size_t area_begin(Area area) {
  return kAreaBounds[static_cast<std::size_t>(area)];
}
constexpr std::size_t area_size(Area area) {
  return kAreaBounds[static_cast<std::size_t>(area) + 1] - area_begin(area);
}

// Each area unit's entries, in table order (defined in dispatcher_<area>.cpp).
std::span<const CommandEntry> capsule_entries();
std::span<const CommandEntry> runs_entries();
std::span<const CommandEntry> memory_entries();
std::span<const CommandEntry> library_entries();
std::span<const CommandEntry> knowledge_entries();
std::span<const CommandEntry> training_entries();

// ---- for the area units only: instantiating an area's wrappers ----------------------------------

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

template <std::size_t Begin, std::size_t... I>
constexpr std::array<CommandEntry, sizeof...(I)> entries_from(std::index_sequence<I...>) {
  return {CommandEntry{std::get<Begin + I>(kCommandRows).command, &run_table_row<Begin + I>,
                       &read_table_row<Begin + I>}...};
}

template <Area area>
constexpr auto area_entries() {
  return entries_from<area_begin(area)>(std::make_index_sequence<area_size(area)>{});
}

}  // namespace qm::dispatch_areas
