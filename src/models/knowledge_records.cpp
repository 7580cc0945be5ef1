#include "models/knowledge_records.h"

#include <type_traits>

namespace qm {
namespace {

// A record's field count is the number of columns its query must select, in order.
template <class T>
constexpr std::size_t kFieldCount = std::decay_t<decltype(description_of<T>())>::size;

static_assert(kFieldCount<Curation> == 4);
static_assert(kFieldCount<CurationItemView> == 14);
static_assert(kFieldCount<Annotation> == 11);
static_assert(kFieldCount<MemoryFragment> == 10);

}  // namespace
}  // namespace qm
