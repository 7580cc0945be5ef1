#pragma once
// The rules that every writer of saved memory items checks: the four type words, the three scope
// words, and the scope-id rule. Their texts are the refusals the page shows.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace qm {

inline constexpr std::string_view kSavedItemNotFound =
    "ERR_NOT_FOUND: saved memory item does not exist";
inline constexpr std::string_view kEmptyKey = "ERR_INVALID_KEY: key must not be empty";
inline constexpr std::string_view kEmptyValue = "ERR_INVALID_VALUE: value must not be empty";
inline constexpr std::string_view kInvalidItemStatus =
    "ERR_INVALID_STATUS: status must be active|deprecated";

// "preference", "rule", "commitment" or "heuristic", exactly.
Status validate_memory_type(std::string_view type);
// "global", "project" or "thread", exactly.
Status validate_memory_scope(std::string_view scope);
// A global item has no scope id; a project or thread item has one. Other scope words pass (the
// scope itself is validated apart).
Status validate_scope_id_rule(std::string_view scope, const std::optional<std::int64_t>& scope_id);
bool is_item_status(std::string_view status);

}  // namespace qm
