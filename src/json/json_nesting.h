#pragma once
// A cheap scan of JSON text for how deeply its arrays and objects nest, so text from outside can
// be refused before a recursive parser walks it deep enough to exhaust the stack.

#include <string_view>

namespace qm {

// True when no array or object of `text` nests deeper than `limit` (string contents skipped).
bool json_nesting_within(std::string_view text, int limit);

}  // namespace qm
