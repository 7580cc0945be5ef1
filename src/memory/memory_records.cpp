#include "memory/memory_records.h"

namespace qm {

nlohmann::json memory_health_value(const MemoryHealthExport& health) {
  return to_json_value(health);
}

nlohmann::json memory_conflict_value(const MemoryConflict& conflict) {
  return to_json_value(conflict);
}

}  // namespace qm
