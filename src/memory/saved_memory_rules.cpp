/*
 * Checks the words and the scope-id pairing of saved memory items by exact, case-sensitive
 * comparison, so "Global" or a word with a trailing space is refused.
 */
#include "memory/saved_memory_rules.h"

#include <string>

namespace qm {

Status validate_memory_type(std::string_view type) {
  if (type == "preference" || type == "rule" || type == "commitment" || type == "heuristic") {
    return {};
  }
  return fail("ERR_INVALID_TYPE: type must be preference|rule|commitment|heuristic");
}

Status validate_memory_scope(std::string_view scope) {
  if (scope == "global" || scope == "project" || scope == "thread") return {};
  return fail("ERR_INVALID_SCOPE: scope must be global|project|thread");
}

// Takes the pair as it will be stored: ("global", 5) and ("thread", none) are refused, ("thread",
// 5) passes.
Status validate_scope_id_rule(std::string_view scope, const std::optional<std::int64_t>& scope_id) {
  if (scope == "global" && scope_id) {
    return fail("ERR_INVALID_SCOPE: global scope must not provide scope_id");
  }
  if ((scope == "project" || scope == "thread") && !scope_id) {
    return fail("ERR_INVALID_SCOPE: project/thread scope requires scope_id");
  }
  return {};
}

bool is_item_status(std::string_view status) {
  return status == "active" || status == "deprecated";
}

}  // namespace qm
