// The wrappers of the table's capsule, model run and memory rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"
#include "commands/dispatcher_rows.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> capsule_runs_memory_entries() {
  static constexpr auto entries = row_entries<0, kFirstLibraryRow>();
  return entries;
}

}  // namespace qm::dispatch_areas
