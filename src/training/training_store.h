#pragma once
// What every operation of the training store shares: its statement helper, its ids and the
// clamping of list limits.
//
// Each operation works on the connection it is lent, the open capsule's, with foreign keys
// enforced (the training tables reference releases, experiments, suites and runs); database
// failures travel as the database layer's own text. An operation that writes more than one
// statement wraps them in one deferred transaction, so a failure leaves none of them behind.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/sqlite.h"

namespace qm {

// Prepares one statement, binds ?1..?n and steps it to its end.
Status execute(const sql::Connection& db, std::string_view statement,
               std::initializer_list<sql::Param> params);

// `prefix` followed by a version 4 UUID from the operating system's random source, e.g.
// "dataset-1b4e28ba-2fa1-4d2e-883f-0016d3cca427".
Result<std::string> new_training_id(std::string_view prefix);

// `text` without the white space at either end: ASCII blanks and line breaks and the other
// Unicode white-space characters (no-break space, ideographic space...).
std::string trim_whitespace(std::string_view text);

// The row count of a list: `fallback` when no limit is given, else the limit within 1..`most`.
std::int64_t clamp_list_limit(std::optional<std::int64_t> limit, std::int64_t fallback,
                              std::int64_t most);

}  // namespace qm
