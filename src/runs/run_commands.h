#pragma once
// The command functions of the model runs area, named in the command table
// (commands/command_table.h). Each takes the inputs of its row, in the row's order: the open
// capsule's database path first, then the page's arguments. They add nothing to the operations
// of the run store and the run groups but the answer; send_message_and_log_run also brings the
// message index in step with the turn's new message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"
#include "records/result.h"
#include "runs/run_records.h"

namespace qm {

// ---- run store --------------------------------------------------------------------------------
Result<std::int64_t> create_run(const std::string& db_path, const CreateRunRequest& req);
Status finish_run(const std::string& db_path, std::int64_t run_id, const FinishRunRequest& req);
Result<std::optional<ModelRun>> get_run(const std::string& db_path, std::int64_t run_id);
Result<std::vector<ModelRun>> list_runs(const std::string& db_path, const ListRunsRequest& req);
Result<std::int64_t> append_run_log(const std::string& db_path, std::int64_t run_id,
                                    const std::string& level, const std::string& message,
                                    const std::optional<std::string>& data_json);
Result<std::vector<RunLog>> list_run_logs(const std::string& db_path, std::int64_t run_id);
Status attach_run_sources(const std::string& db_path, std::int64_t run_id,
                          const std::vector<SourceTriple>& sources);
Result<std::vector<RunSource>> list_run_sources(const std::string& db_path, std::int64_t run_id);

// ---- run groups -------------------------------------------------------------------------------
Result<std::int64_t> create_run_group(const std::string& db_path, const CreateRunGroupRequest& req);
Result<std::int64_t> append_run_group_item(const std::string& db_path,
                                           const AppendRunGroupItemRequest& req);
Result<std::optional<RunGroupWithItems>> get_run_group(const std::string& db_path,
                                                       std::int64_t run_group_id);
Result<std::optional<RunGroupWithItems>> get_run_group_for_run(const std::string& db_path,
                                                               std::int64_t run_id);
Result<std::vector<RunGroup>> list_run_groups(const std::string& db_path,
                                              const ListRunGroupsRequest& req);
Result<std::vector<ComparisonGroup>> list_comparison_groups(const std::string& db_path,
                                                            const ListComparisonGroupsRequest& req);

// ---- the logged chat turn ---------------------------------------------------------------------
// Stores the turn, then syncs just its new message into the index (not a whole rebuild). A failed
// sync answers the sync's error text while the stored turn stays.
Result<LoggedMessageResult> send_message_and_log_run(const std::string& db_path,
                                                     const SendMessageAndLogRunRequest& req);

}  // namespace qm
