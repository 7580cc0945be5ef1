#pragma once
// Applying a memory proposal and reverting its latest apply, each in one transaction on the
// caller's connection.
//
//   apply_memory_proposal(db, id, {"user", std::nullopt});
//   revert_memory_proposal(db, id, {"user", std::nullopt});
//
// Applying a `saved_memory` proposal creates an active saved memory item from the payload's
// `memory_item` (conflict policy and decision included); every apply marks the proposal applied
// and writes an "apply" action holding the state before and after. Reverting restores the state
// that the latest apply recorded and writes "revert_apply"; it leaves created items as they are.

#include <cstdint>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

Status apply_memory_proposal(const sql::Connection& db, std::int64_t proposal_id,
                             const ApplyMemoryProposalRequest& req);
Status revert_memory_proposal(const sql::Connection& db, std::int64_t proposal_id,
                              const RevertMemoryProposalRequest& req);

}  // namespace qm
