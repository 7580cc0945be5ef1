#pragma once
// Eval corrections: the prompt and failed answer of an eval result that did not pass, kept once
// per eval result so that the Dataset page can offer it for rewriting. A repeated eval result
// changes only the notes.

#include <string>
#include <vector>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

// Inserts, or for a known `eval_result_id` replaces only `notes` (also with none) and
// `updated_at`; the row as stored. A new row whose run does not exist is refused by the
// database ("FOREIGN KEY constraint failed").
Result<EvalCorrection> create_eval_correction(const sql::Connection& db,
                                              const CreateEvalCorrectionRequest& request);

// The 1000 newest corrections, newest first.
Result<std::vector<EvalCorrection>> list_eval_corrections(const sql::Connection& db);

}  // namespace qm
