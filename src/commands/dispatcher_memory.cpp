// The wrappers of the table's memory rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> memory_entries() {
  static constexpr auto entries = area_entries<Area::memory>();
  return entries;
}

}  // namespace qm::dispatch_areas
