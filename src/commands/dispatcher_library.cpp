// The wrappers of the table's conversation library rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> library_entries() {
  static constexpr auto entries = area_entries<Area::library>();
  return entries;
}

}  // namespace qm::dispatch_areas
