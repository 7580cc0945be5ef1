#pragma once
// The store of memory proposals and their audit trail: creating (with its "create" action),
// listing by filter, reviewing (accept or reject, with its "review:" action), the actions of one
// proposal and the actors that appear in them. Applying and reverting are proposal_apply.h.
//
//   auto id = create_memory_proposal(db_path, req);
//   review_memory_proposal(db_path, id, {"accepted", "user", std::nullopt});
//
// Every operation that takes a path opens its own connection (foreign keys on). Create and review
// run in one deferred transaction, so a proposal never exists, or changes, without its action row.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/memory_records.h"
#include "base/result.h"
#include "storage/sqlite.h"

namespace qm {

inline constexpr std::string_view kProposalNotFound =
    "ERR_NOT_FOUND: memory proposal does not exist";

Result<std::int64_t> create_memory_proposal(const std::filesystem::path& db_path,
                                            const CreateMemoryProposalRequest& req);
// The same two rows on the caller's connection, inside the caller's transaction, so a batch of
// proposals is filed whole or not at all.
Result<std::int64_t> insert_memory_proposal(const sql::Connection& db,
                                            const CreateMemoryProposalRequest& req);
// Newest `created_at` first, then the higher id; limit 100 and offset 0 when absent.
Result<std::vector<MemoryProposal>> list_memory_proposals(const std::filesystem::path& db_path,
                                                          const ListMemoryProposalsRequest& req);
Status review_memory_proposal(const std::filesystem::path& db_path, std::int64_t proposal_id,
                              const ReviewMemoryProposalRequest& req);
Result<std::vector<MemoryProposalAction>> list_memory_proposal_actions(
    const std::filesystem::path& db_path, std::int64_t proposal_id);
Result<std::vector<ProposalActorCount>> list_memory_proposal_actors(
    const std::filesystem::path& db_path);

// One audit row on the caller's connection (inside its transaction); `data` is stored as compact
// JSON text with its members in byte order, none as NULL. Answers the new action's id.
Result<std::int64_t> insert_proposal_action(const sql::Connection& db, std::int64_t proposal_id,
                                            std::string_view action,
                                            const std::optional<std::string>& actor,
                                            const std::optional<std::string>& notes,
                                            const std::optional<nlohmann::json>& data);

}  // namespace qm
