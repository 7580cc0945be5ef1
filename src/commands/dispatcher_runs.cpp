// The wrappers of the table's model run rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> runs_entries() {
  static constexpr auto entries = area_entries<Area::runs>();
  return entries;
}

}  // namespace qm::dispatch_areas
