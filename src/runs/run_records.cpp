/*
 * Pins the field count of each run record at compile time, so that adding or dropping a field
 * stops the build until the SQL that binds or maps the record by position has been brought into
 * line.
 */
#include "runs/run_records.h"

#include <type_traits>

namespace qm {
namespace {

// Eleven matches ?1 to ?11 in create_run's INSERT; a count cannot notice two fields that swapped
// places.
static_assert(kFieldCount<CreateRunRequest> == 11);
static_assert(kFieldCount<FinishRunRequest> == 7);
static_assert(kFieldCount<ListRunsRequest> == 6);
static_assert(kFieldCount<CreateRunGroupRequest> == 3);
static_assert(kFieldCount<ListRunGroupsRequest> == 3);
static_assert(kFieldCount<AppendRunGroupItemRequest> == 5);
static_assert(kFieldCount<ListComparisonGroupsRequest> == 4);
static_assert(kFieldCount<RunSourceInput> == 3);
static_assert(kFieldCount<SendMessageAndLogRunRequest> == 26);
static_assert(kFieldCount<ModelRun> == 20);
static_assert(kFieldCount<RunLog> == 6);
static_assert(kFieldCount<RunSource> == 9);
static_assert(kFieldCount<RunGroup> == 5);
static_assert(kFieldCount<RunGroupItem> == 7);
static_assert(kFieldCount<RunGroupWithItems> == 2);
static_assert(kFieldCount<ComparisonGroup> == 9);
static_assert(kFieldCount<LoggedMessageResult> == 3);

}  // namespace
}  // namespace qm
