#include "runs/run_commands.h"

#include "knowledge/message_index.h"
#include "runs/logged_turn.h"
#include "runs/run_groups.h"
#include "runs/run_store.h"

namespace qm {

Result<std::int64_t> create_run(const std::string& db_path, const CreateRunRequest& req) {
  return insert_run(db_path, req);
}

Status finish_run(const std::string& db_path, std::int64_t run_id, const FinishRunRequest& req) {
  return store_run_outcome(db_path, run_id, req);
}

Result<std::optional<ModelRun>> get_run(const std::string& db_path, std::int64_t run_id) {
  return fetch_run(db_path, run_id);
}

Result<std::vector<ModelRun>> list_runs(const std::string& db_path, const ListRunsRequest& req) {
  return fetch_runs(db_path, req);
}

Result<std::int64_t> append_run_log(const std::string& db_path, std::int64_t run_id,
                                    const std::string& level, const std::string& message,
                                    const std::optional<std::string>& data_json) {
  return insert_run_log(db_path, run_id, level, message, data_json);
}

Result<std::vector<RunLog>> list_run_logs(const std::string& db_path, std::int64_t run_id) {
  return fetch_run_logs(db_path, run_id);
}

Status attach_run_sources(const std::string& db_path, std::int64_t run_id,
                          const std::vector<SourceTriple>& sources) {
  return upsert_run_sources(db_path, run_id, sources);
}

Result<std::vector<RunSource>> list_run_sources(const std::string& db_path, std::int64_t run_id) {
  return fetch_run_sources(db_path, run_id);
}

Result<std::int64_t> create_run_group(const std::string& db_path,
                                      const CreateRunGroupRequest& req) {
  return insert_run_group(db_path, req);
}

Result<std::int64_t> append_run_group_item(const std::string& db_path,
                                           const AppendRunGroupItemRequest& req) {
  return insert_run_group_item(db_path, req);
}

Result<std::optional<RunGroupWithItems>> get_run_group(const std::string& db_path,
                                                       std::int64_t run_group_id) {
  return fetch_run_group_with_items(db_path, run_group_id);
}

Result<std::optional<RunGroupWithItems>> get_run_group_for_run(const std::string& db_path,
                                                               std::int64_t run_id) {
  return fetch_run_group_for_run(db_path, run_id);
}

Result<std::vector<RunGroup>> list_run_groups(const std::string& db_path,
                                              const ListRunGroupsRequest& req) {
  return fetch_run_groups(db_path, req);
}

Result<std::vector<ComparisonGroup>> list_comparison_groups(
    const std::string& db_path, const ListComparisonGroupsRequest& req) {
  return fetch_comparison_groups(db_path, req);
}

Result<LoggedMessageResult> send_message_and_log_run(const std::string& db_path,
                                                     const SendMessageAndLogRunRequest& req) {
  auto logged = log_message_and_run(db_path, req);
  if (!logged) return logged;
  // The turn has committed and its connection is closed: the index reads the new message.
  IndexChange change;
  change.message_ids.push_back(logged->message_id);
  if (auto synced = sync_message_index(db_path, change); !synced) return synced.failure();
  return logged;
}

}  // namespace qm
