// The wrappers of the table's knowledge rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> knowledge_entries() {
  static constexpr auto entries = area_entries<Area::knowledge>();
  return entries;
}

}  // namespace qm::dispatch_areas
