#pragma once
// Eval suite versions: the user's eval cases frozen under a label, numbered 1, 2, 3... per label
// (labels compared exactly), with the SHA-256 of the cases text as sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

Result<EvalSuiteVersion> create_eval_suite_version(const sql::Connection& db,
                                                   const CreateEvalSuiteVersionRequest& request);

// Newest first by row id: 50 without a limit, else the limit within 1..200.
Result<std::vector<EvalSuiteVersion>> list_eval_suite_versions(const sql::Connection& db,
                                                               std::optional<std::int64_t> limit);

Result<EvalSuiteVersion> load_eval_suite_version(const sql::Connection& db,
                                                 const std::string& suite_version_id);

}  // namespace qm
