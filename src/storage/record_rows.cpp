/*
 * Compares a statement's result column names with a record's field keys by position and fails at
 * the first mismatch or unnamed column; extra columns or keys beyond the shorter list go
 * unchecked.
 */
#include "storage/record_rows.h"

namespace qm::detail {

Status check_column_names(sqlite3_stmt* stmt, std::string_view record,
                          std::span<const std::string_view> keys) {
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns && i < static_cast<int>(keys.size()); ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    if (name == nullptr || keys[i] != name) {
      return fail("column " + std::to_string(i) + " is named `" + (name ? name : "") +
                  "` but fills field `" + std::string(keys[i]) + "` of " + std::string(record));
    }
  }
  return {};
}

}  // namespace qm::detail
