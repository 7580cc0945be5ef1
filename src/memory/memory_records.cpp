#include "memory/memory_records.h"

namespace qm {

std::size_t json_size_hint(const SavedMemoryInjection& injection) {
  // Member names, numbers and punctuation take about 180 bytes of a trace entry and 120 of a
  // candidate; texts are counted as they stand, and a little room is left for escapes.
  std::size_t size = 256 + injection.payload.size() + injection.item_ids.size() * 8;
  for (const auto& item : injection.items) {
    size +=
        120 + item.type.size() + item.scope.size() + item.key.size() + item.value_preview.size();
  }
  for (const auto& entry : injection.activation_trace) {
    size += 180 + entry.type.size() + entry.scope.size() + entry.key.size() +
            entry.value_preview.size() + entry.decision.size() + entry.reason.size();
  }
  return size + size / 16;
}

nlohmann::json memory_health_value(const MemoryHealthExport& health) {
  return to_json_value(health);
}

nlohmann::json memory_conflict_value(const MemoryConflict& conflict) {
  return to_json_value(conflict);
}

}  // namespace qm
