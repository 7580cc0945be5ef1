#pragma once
// For the dispatcher's area units only: the wrappers of a range of the table's rows.

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "commands/command_table.h"
#include "commands/dispatcher.h"

namespace qm::dispatch_areas {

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

// Where the second unit's rows begin. A number, checked against the name of the row it falls on,
// since finding a row by name walks the whole table at compile time.
inline constexpr std::size_t kFirstLibraryRow = 47;
static_assert(std::get<kFirstLibraryRow>(kCommandRows).command == "import_ai_export",
              "the library rows moved: set kFirstLibraryRow to the row of import_ai_export");

// The entries of rows [Begin, End).
template <std::size_t Begin, std::size_t End>
constexpr auto row_entries() {
  static_assert(Begin < End && End <= kCommandCount);
  return entries_from<Begin>(std::make_index_sequence<End - Begin>{});
}

}  // namespace qm::dispatch_areas
