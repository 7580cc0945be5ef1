#pragma once
// The run store: `runs`, their log lines (`run_logs`) and the retrieved messages that fed them
// (`run_sources`). The page calls the models itself and reports each step here; the store checks
// nothing about a run's content, only what the schema's columns and foreign keys demand.
//
// Every operation works on the connection it is lent (the open capsule's, foreign keys on). A
// database failure answers SQLite's own text, unprefixed ("FOREIGN KEY constraint failed").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/record.h"
#include "runs/run_records.h"
#include "storage/sqlite.h"

namespace qm {

// The limit and offset of a list when the request gives none. Neither is bounded: SQLite reads a
// negative limit as "all rows" and a negative offset as zero.
inline constexpr std::int64_t kDefaultListLimit = 50;
inline constexpr std::int64_t kDefaultListOffset = 0;

// One `runs` row from the request's eleven fields; the timestamps and the outcome columns take
// their defaults. Its compact activation trace (memory/compact_trace.h) is written in the same
// transaction. Answers the new run id.
Result<std::int64_t> create_run(const sql::Connection& db, const CreateRunRequest& req);

// Overwrites all seven outcome columns (an absent field writes NULL) and sets `updated_at` to
// now. An id that matches no run changes nothing and is no error.
Status finish_run(const sql::Connection& db, std::int64_t run_id, const FinishRunRequest& req);

// The run, or none when no run has the id.
Result<std::optional<ModelRun>> get_run(const sql::Connection& db, std::int64_t run_id);

// Runs matching every given filter, newest `created_at` first; equal times newest id first.
Result<std::vector<ModelRun>> list_runs(const sql::Connection& db, const ListRunsRequest& req);

// Answers the new log line id.
Result<std::int64_t> append_run_log(const sql::Connection& db, std::int64_t run_id,
                                    const std::string& level, const std::string& message,
                                    const std::optional<std::string>& data_json);

// The run's log lines, oldest `created_at` first (equal times in id order).
Result<std::vector<RunLog>> list_run_logs(const sql::Connection& db, std::int64_t run_id);

// In one transaction, INSERT OR REPLACE of every triple in list order: sources of other messages
// stay, a message given again takes the new score and rank. All or nothing.
Status attach_run_sources(const sql::Connection& db, std::int64_t run_id,
                          const std::vector<SourceTriple>& sources);

// The run's sources with their message's thread and project, by rank and then message id; a
// source whose message, session, thread or project is gone is left out.
Result<std::vector<RunSource>> list_run_sources(const sql::Connection& db, std::int64_t run_id);

// ---- what the memory area reads of runs ---------------------------------------------------------

// A run's request document with its id and time: the explainability statistics read the saved-
// memory activation trace from it, an influence assessment the replay's provenance.
struct RunRequestDocument {
  std::int64_t id = 0;
  std::string created_at;
  std::optional<std::string> request_json;
  bool operator==(const RunRequestDocument&) const = default;
};
QM_RECORD(RunRequestDocument, "RunRequestDocument", QM_FIELD(id), QM_FIELD(created_at),
          QM_FIELD(request_json))

// The runs whose request document holds the key "activation_trace" (the text with its double
// quotes, matched exactly), in id order.
Result<std::vector<RunRequestDocument>> fetch_runs_with_activation_trace(const sql::Connection& db);

// One run's request document, or none when no run has the id.
Result<std::optional<RunRequestDocument>> fetch_run_request(const sql::Connection& db,
                                                            std::int64_t run_id);

}  // namespace qm
