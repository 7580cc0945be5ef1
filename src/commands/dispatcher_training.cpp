// The wrappers of the table's training and evaluation rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> training_entries() {
  static constexpr auto entries = area_entries<Area::training>();
  return entries;
}

}  // namespace qm::dispatch_areas
