// The wrappers of the table's library, knowledge and training rows (see dispatcher_areas.h).
#include "commands/dispatcher_areas.h"
#include "commands/dispatcher_rows.h"

namespace qm::dispatch_areas {

std::span<const CommandEntry> library_knowledge_training_entries() {
  static constexpr auto entries = row_entries<kFirstLibraryRow, kCommandCount>();
  return entries;
}

}  // namespace qm::dispatch_areas
