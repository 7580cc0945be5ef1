/*
 * Stops the build when a record's field count changes, since columns fill fields by position.
 */
#include "knowledge/knowledge_records.h"

#include <type_traits>

namespace qm {
namespace {

static_assert(kFieldCount<Curation> == 4);
static_assert(kFieldCount<CurationItemView> == 14);
static_assert(kFieldCount<Annotation> == 11);
static_assert(kFieldCount<MemoryFragment> == 10);

}  // namespace
}  // namespace qm
