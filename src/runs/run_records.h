#pragma once
// The records of model runs: the requests of the run commands, the rows of `runs`,
// `run_logs`, `run_sources`, `run_groups` and `run_group_items`, and the answers built from them.
//
// Requests are read with `args::record<T>(invoke, "req")`; every field is taken as sent (no
// trimming, no defaults: what a none means is the run store's business). Result records are
// written with `write_json` and mapped from rows with `map_row<T>`, column i filling field i, so
// a query selects exactly the columns listed with each record, in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace qm {

// ---- requests --------------------------------------------------------------------------------

// `req` of `create_run`: each field fills the `runs` column of the same name.
struct CreateRunRequest {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::optional<std::int64_t> session_id;
  std::string mode;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::string status;
  std::optional<std::string> title;
  std::optional<std::string> request_json;
  std::optional<std::string> context_pack;
  std::optional<std::string> retrieval_json;
  bool operator==(const CreateRunRequest&) const = default;
};
QM_RECORD(CreateRunRequest, "CreateRunRequest", QM_FIELD(project_id), QM_FIELD(thread_id),
          QM_FIELD(session_id), QM_FIELD(mode), QM_FIELD(provider), QM_FIELD(model),
          QM_FIELD(status), QM_FIELD(title), QM_FIELD(request_json), QM_FIELD(context_pack),
          QM_FIELD(retrieval_json))

// `req` of `finish_run`, beside `runId`: the outcome stored on the run.
struct FinishRunRequest {
  std::string status;
  std::optional<std::string> output_text;
  std::optional<std::string> output_json;
  std::optional<std::string> error_text;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  bool operator==(const FinishRunRequest&) const = default;
};
QM_RECORD(FinishRunRequest, "FinishRunRequest", QM_FIELD(status), QM_FIELD(output_text),
          QM_FIELD(output_json), QM_FIELD(error_text), QM_FIELD(duration_ms), QM_FIELD(tokens_in),
          QM_FIELD(tokens_out))

// `req` of `list_runs`: filters combined with AND; a none filter does not restrict.
struct ListRunsRequest {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::optional<std::int64_t> session_id;
  std::optional<std::string> status;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListRunsRequest&) const = default;
};
QM_RECORD(ListRunsRequest, "ListRunsRequest", QM_FIELD(project_id), QM_FIELD(thread_id),
          QM_FIELD(session_id), QM_FIELD(status), QM_FIELD(limit), QM_FIELD(offset))

// `req` of `create_run_group`.
struct CreateRunGroupRequest {
  std::string group_type;
  std::optional<std::string> prompt_snapshot;
  std::optional<std::string> context_snapshot;
  bool operator==(const CreateRunGroupRequest&) const = default;
};
QM_RECORD(CreateRunGroupRequest, "CreateRunGroupRequest", QM_FIELD(group_type),
          QM_FIELD(prompt_snapshot), QM_FIELD(context_snapshot))

// `req` of `list_run_groups`.
struct ListRunGroupsRequest {
  std::optional<std::string> group_type;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListRunGroupsRequest&) const = default;
};
QM_RECORD(ListRunGroupsRequest, "ListRunGroupsRequest", QM_FIELD(group_type), QM_FIELD(limit),
          QM_FIELD(offset))

// `req` of `append_run_group_item`: provider, model and status are a snapshot of the run.
struct AppendRunGroupItemRequest {
  std::int64_t run_group_id = 0;
  std::int64_t run_id = 0;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> status;
  bool operator==(const AppendRunGroupItemRequest&) const = default;
};
QM_RECORD(AppendRunGroupItemRequest, "AppendRunGroupItemRequest", QM_FIELD(run_group_id),
          QM_FIELD(run_id), QM_FIELD(provider), QM_FIELD(model), QM_FIELD(status))

// `req` of `list_comparison_groups`.
struct ListComparisonGroupsRequest {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListComparisonGroupsRequest&) const = default;
};
QM_RECORD(ListComparisonGroupsRequest, "ListComparisonGroupsRequest", QM_FIELD(project_id),
          QM_FIELD(thread_id), QM_FIELD(limit), QM_FIELD(offset))

// One retrieval source of a logged chat turn, as an object or a three-element array. The score
// is narrowed to single precision when read, so the stored REAL is that 32-bit value widened.
struct RunSourceInput {
  std::int64_t message_id = 0;
  std::optional<float> score;
  std::optional<std::int64_t> rank;
  bool operator==(const RunSourceInput&) const = default;
};
QM_RECORD(RunSourceInput, "RunSourceInput", QM_FIELD(message_id), QM_FIELD(score), QM_FIELD(rank))

// `req` of `send_message_and_log_run`: the message, its session, the run, its log line and its
// sources, stored in one transaction. Required: thread_id, role, content, mode.
struct SendMessageAndLogRunRequest {
  std::int64_t thread_id = 0;
  std::optional<std::int64_t> project_id;
  std::string role;
  std::string content;
  std::optional<std::string> session_kind;
  std::optional<std::string> session_title;
  std::optional<std::int64_t> session_id;
  std::optional<bool> force_new_session;
  std::string mode;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> title;
  std::optional<std::string> request_json;
  std::optional<std::string> context_pack;
  std::optional<std::string> retrieval_json;
  std::optional<std::string> finish_status;
  std::optional<std::string> output_text;
  std::optional<std::string> output_json;
  std::optional<std::string> error_text;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::optional<std::vector<RunSourceInput>> sources;  // none and an empty list differ
  std::optional<std::string> log_level;
  std::optional<std::string> log_message;
  std::optional<std::string> log_data_json;
  bool operator==(const SendMessageAndLogRunRequest&) const = default;
};
QM_RECORD(SendMessageAndLogRunRequest, "SendMessageAndLogRunRequest", QM_FIELD(thread_id),
          QM_FIELD(project_id), QM_FIELD(role), QM_FIELD(content), QM_FIELD(session_kind),
          QM_FIELD(session_title), QM_FIELD(session_id), QM_FIELD(force_new_session),
          QM_FIELD(mode), QM_FIELD(provider), QM_FIELD(model), QM_FIELD(title),
          QM_FIELD(request_json), QM_FIELD(context_pack), QM_FIELD(retrieval_json),
          QM_FIELD(finish_status), QM_FIELD(output_text), QM_FIELD(output_json),
          QM_FIELD(error_text), QM_FIELD(duration_ms), QM_FIELD(tokens_in), QM_FIELD(tokens_out),
          QM_FIELD(sources), QM_FIELD(log_level), QM_FIELD(log_message), QM_FIELD(log_data_json))

// The `sources` argument of `attach_run_sources`: bare [message id, score, rank] arrays with no
// optional member and no object form; read with `args::source_triples(invoke, "sources")`.
using RunSourceTriples = std::vector<SourceTriple>;

// ---- rows and answers ------------------------------------------------------------------------

// One `runs` row; columns id, created_at, updated_at, project_id, thread_id, session_id, mode,
// provider, model, status, title, request_json, context_pack, retrieval_json, output_text,
// output_json, error_text, duration_ms, tokens_in, tokens_out.
struct ModelRun {
  std::int64_t id = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::optional<std::int64_t> session_id;
  std::string mode;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::string status;
  std::optional<std::string> title;
  std::optional<std::string> request_json;
  std::optional<std::string> context_pack;
  std::optional<std::string> retrieval_json;
  std::optional<std::string> output_text;
  std::optional<std::string> output_json;
  std::optional<std::string> error_text;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  bool operator==(const ModelRun&) const = default;
};
QM_RECORD(ModelRun, "ModelRun", QM_FIELD(id), QM_FIELD(created_at), QM_FIELD(updated_at),
          QM_FIELD(project_id), QM_FIELD(thread_id), QM_FIELD(session_id), QM_FIELD(mode),
          QM_FIELD(provider), QM_FIELD(model), QM_FIELD(status), QM_FIELD(title),
          QM_FIELD(request_json), QM_FIELD(context_pack), QM_FIELD(retrieval_json),
          QM_FIELD(output_text), QM_FIELD(output_json), QM_FIELD(error_text), QM_FIELD(duration_ms),
          QM_FIELD(tokens_in), QM_FIELD(tokens_out))

// One `run_logs` row: id, run_id, created_at, level, message, data_json.
struct RunLog {
  std::int64_t id = 0;
  std::int64_t run_id = 0;
  std::string created_at;
  std::string level;
  std::string message;
  std::optional<std::string> data_json;
  bool operator==(const RunLog&) const = default;
};
QM_RECORD(RunLog, "RunLog", QM_FIELD(id), QM_FIELD(run_id), QM_FIELD(created_at), QM_FIELD(level),
          QM_FIELD(message), QM_FIELD(data_json))

// One `run_sources` row with where its message lives: run_id, message_id, score, rank,
// thread_id, project_id, project_name, thread_title and the message's created_at. The score
// column (REAL or INTEGER) is narrowed back to the 32-bit value that was stored, so 0.1 is
// answered as 0.1 and not as the double the database holds.
struct RunSource {
  std::int64_t run_id = 0;
  std::int64_t message_id = 0;
  std::optional<float> score;
  std::optional<std::int64_t> rank;
  std::int64_t thread_id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string thread_title;
  std::string created_at;
  bool operator==(const RunSource&) const = default;
};
QM_RECORD(RunSource, "RunSource", QM_FIELD(run_id), QM_FIELD(message_id), QM_FIELD(score),
          QM_FIELD(rank), QM_FIELD(thread_id), QM_FIELD(project_id), QM_FIELD(project_name),
          QM_FIELD(thread_title), QM_FIELD(created_at))

// One `run_groups` row: id, group_type, prompt_snapshot, context_snapshot, created_at.
struct RunGroup {
  std::int64_t id = 0;
  std::string group_type;
  std::optional<std::string> prompt_snapshot;
  std::optional<std::string> context_snapshot;
  std::string created_at;
  bool operator==(const RunGroup&) const = default;
};
QM_RECORD(RunGroup, "RunGroup", QM_FIELD(id), QM_FIELD(group_type), QM_FIELD(prompt_snapshot),
          QM_FIELD(context_snapshot), QM_FIELD(created_at))

// One `run_group_items` row: id, run_group_id, run_id, provider, model, status, created_at.
struct RunGroupItem {
  std::int64_t id = 0;
  std::int64_t run_group_id = 0;
  std::int64_t run_id = 0;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> status;
  std::string created_at;
  bool operator==(const RunGroupItem&) const = default;
};
QM_RECORD(RunGroupItem, "RunGroupItem", QM_FIELD(id), QM_FIELD(run_group_id), QM_FIELD(run_id),
          QM_FIELD(provider), QM_FIELD(model), QM_FIELD(status), QM_FIELD(created_at))

// A group with its items (oldest first); `items` is written `[]` when the group has none.
struct RunGroupWithItems {
  RunGroup group;
  std::vector<RunGroupItem> items;
  bool operator==(const RunGroupWithItems&) const = default;
};
QM_RECORD(RunGroupWithItems, "RunGroupWithItems", QM_FIELD(group), QM_FIELD(items))

// One row of the comparison listing: id, created_at, item_count, succeeded_count,
// failed_count, queued_count, sample_run_id, project_id, thread_id (the last three null for a
// group without items).
struct ComparisonGroup {
  std::int64_t id = 0;
  std::string created_at;
  std::int64_t item_count = 0;
  std::int64_t succeeded_count = 0;
  std::int64_t failed_count = 0;
  std::int64_t queued_count = 0;
  std::optional<std::int64_t> sample_run_id;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  bool operator==(const ComparisonGroup&) const = default;
};
QM_RECORD(ComparisonGroup, "ComparisonGroup", QM_FIELD(id), QM_FIELD(created_at),
          QM_FIELD(item_count), QM_FIELD(succeeded_count), QM_FIELD(failed_count),
          QM_FIELD(queued_count), QM_FIELD(sample_run_id), QM_FIELD(project_id),
          QM_FIELD(thread_id))

// The answer of `send_message_and_log_run`: the ids it used or stored.
struct LoggedMessageResult {
  std::int64_t session_id = 0;
  std::int64_t message_id = 0;
  std::int64_t run_id = 0;
  bool operator==(const LoggedMessageResult&) const = default;
};
QM_RECORD(LoggedMessageResult, "LoggedMessageResult", QM_FIELD(session_id), QM_FIELD(message_id),
          QM_FIELD(run_id))

}  // namespace qm
