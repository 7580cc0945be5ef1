#pragma once
// The page's declarations of the records it sends and receives, read off the command table.

#include <string>

#include "base/result.h"

namespace qm {

// ui/src/types/backendRecords.ts: every record a command takes (a request) or answers (its
// value, a list or an optional of it), with the records they hold. Fails when two records share
// a message name, which one file could not declare.
Result<std::string> page_record_types_typescript();

}  // namespace qm
