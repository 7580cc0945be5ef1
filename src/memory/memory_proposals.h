#pragma once
// The store of memory proposals and their audit trail: creating (with its "create" action),
// listing by filter, reviewing (accept or reject, with its "review:" action), the actions of one
// proposal and the actors that appear in them. Applying and reverting are proposal_apply.h.
//
//   auto id = create_memory_proposal(db, req);
//   review_memory_proposal(db, id, {"accepted", "user", std::nullopt});
//
// Every operation runs on the caller's connection (foreign keys on). Create and review each run in
// one transaction, so a proposal never exists, or changes, without its action row; inside a
// transaction of the caller's they are part of it (a batch of proposals is filed whole or not at
// all).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

inline constexpr std::string_view kProposalNotFound =
    "ERR_NOT_FOUND: memory proposal does not exist";

Result<std::int64_t> create_memory_proposal(const sql::Connection& db,
                                            const CreateMemoryProposalRequest& req);
// Newest `created_at` first, then the higher id; limit 100 and offset 0 when absent.
Result<std::vector<MemoryProposal>> list_memory_proposals(const sql::Connection& db,
                                                          const ListMemoryProposalsRequest& req);
Status review_memory_proposal(const sql::Connection& db, std::int64_t proposal_id,
                              const ReviewMemoryProposalRequest& req);
Result<std::vector<MemoryProposalAction>> list_memory_proposal_actions(const sql::Connection& db,
                                                                       std::int64_t proposal_id);
Result<std::vector<ProposalActorCount>> list_memory_proposal_actors(const sql::Connection& db);

// One audit row on the caller's connection (inside its transaction); `data` is stored as compact
// JSON text with its members in byte order, none as NULL. Answers the new action's id.
Result<std::int64_t> insert_proposal_action(const sql::Connection& db, std::int64_t proposal_id,
                                            std::string_view action,
                                            const std::optional<std::string>& actor,
                                            const std::optional<std::string>& notes,
                                            const std::optional<nlohmann::json>& data);

}  // namespace qm
