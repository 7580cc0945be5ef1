// The wrappers of the table's capsule, registry and credential rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> capsule_entries() {
  static constexpr auto entries = area_entries<Area::capsule>();
  return entries;
}

}  // namespace qm::dispatch_areas
