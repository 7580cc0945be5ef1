/*
 * Fixes the field count of each library record at compile time, so adding or removing a field
 * stops the build until the queries matched by column position are checked.
 */
#include "library/library_records.h"

#include <type_traits>

namespace qm {
namespace {

static_assert(kFieldCount<Project> == 6);
static_assert(kFieldCount<ProjectWorkspaceOverview> == 8);
static_assert(kFieldCount<Thread> == 5);
static_assert(kFieldCount<Message> == 4);
static_assert(kFieldCount<Session> == 5);
static_assert(kFieldCount<ThreadSourceInfo> == 8);
static_assert(kFieldCount<SourceAsset> == 12);
static_assert(kFieldCount<CopiedSessionRow> == 4);
static_assert(kFieldCount<CopiedMessageRow> == 3);

}  // namespace
}  // namespace qm
