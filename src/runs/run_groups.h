#pragma once
// Run groups: runs that answer one prompt, to be looked at side by side — a model comparison
// from the Lab, a memory ablation from the run drawer. An item ties a run to a group once and
// keeps the run's provider, model and status as they were when it joined; the comparison listing
// counts outcomes from the runs' current status instead.
//
// Every operation works on the connection it is lent (foreign keys on); database failures answer
// SQLite's own text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "runs/run_records.h"
#include "storage/sqlite.h"

namespace qm {

// Answers the new group id.
Result<std::int64_t> create_run_group(const sql::Connection& db, const CreateRunGroupRequest& req);

// Answers the new item id. A run already in the group fails with the UNIQUE constraint text; a
// group or run that does not exist with the foreign-key text.
Result<std::int64_t> append_run_group_item(const sql::Connection& db,
                                           const AppendRunGroupItemRequest& req);

// The group with its items (oldest first, then by id), or none when no group has the id.
Result<std::optional<RunGroupWithItems>> get_run_group(const sql::Connection& db,
                                                       std::int64_t group_id);

// The group the run joined first (its item with the lowest id), or none when it is in no group.
Result<std::optional<RunGroupWithItems>> get_run_group_for_run(const sql::Connection& db,
                                                               std::int64_t run_id);

// Groups, of one type when given, newest first and then by id descending.
Result<std::vector<RunGroup>> list_run_groups(const sql::Connection& db,
                                              const ListRunGroupsRequest& req);

// Model comparisons holding a run of the given project and (possibly another) run of the given
// thread, with their item counts and the counts of item runs now succeeded, failed and queued.
Result<std::vector<ComparisonGroup>> list_comparison_groups(const sql::Connection& db,
                                                            const ListComparisonGroupsRequest& req);

}  // namespace qm
