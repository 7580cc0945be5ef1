#include "models/library_records.h"

#include <type_traits>

namespace qm {
namespace {

// A record's field count is the number of columns its query must select, in order.
template <class T>
constexpr std::size_t kFieldCount = std::decay_t<decltype(description_of<T>())>::size;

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
