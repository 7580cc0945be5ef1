#pragma once
// The command functions of the memory area, named in the command table
// (commands/command_table.h). Each takes the inputs of its row, in the row's order: the open
// capsule's database path first (the table resolves it), then the page's arguments. Each hands
// the path to the operation that does the work, which opens its own connection.

#include <cstdint>
#include <string>
#include <vector>

#include "memory/memory_api.h"
#include "memory/memory_explainability.h"
#include "memory/memory_export.h"
#include "memory/memory_records.h"
#include "records/result.h"

namespace qm {

Result<std::int64_t> create_memory_proposal(const std::string& db_path,
                                            const CreateMemoryProposalRequest& req);
Result<std::vector<MemoryProposal>> list_memory_proposals(const std::string& db_path,
                                                          const ListMemoryProposalsRequest& req);
Result<std::vector<ProposalActorCount>> list_memory_proposal_actors(const std::string& db_path);
Status review_memory_proposal(const std::string& db_path, std::int64_t proposal_id,
                              const ReviewMemoryProposalRequest& req);
Status apply_memory_proposal(const std::string& db_path, std::int64_t proposal_id,
                             const ApplyMemoryProposalRequest& req);
Status revert_memory_proposal(const std::string& db_path, std::int64_t proposal_id,
                              const RevertMemoryProposalRequest& req);
Result<std::vector<MemoryProposalAction>> list_memory_proposal_actions(const std::string& db_path,
                                                                       std::int64_t proposal_id);

Result<std::int64_t> create_saved_memory_item(const std::string& db_path,
                                              const CreateSavedMemoryItemRequest& req);
Result<std::vector<SavedMemoryItem>> list_saved_memory_items(
    const std::string& db_path, const ListSavedMemoryItemsRequest& req);
Result<std::vector<SavedMemoryDecision>> list_saved_memory_decisions(
    const std::string& db_path, const ListSavedMemoryDecisionsRequest& req);
Status update_saved_memory_item(const std::string& db_path, std::int64_t item_id,
                                const UpdateSavedMemoryItemRequest& req);
Status deprecate_saved_memory_item(const std::string& db_path, std::int64_t item_id);
Status confirm_saved_memory_item(const std::string& db_path, std::int64_t item_id);

Result<SavedMemoryInjection> build_saved_memory_injection(
    const std::string& db_path, const BuildSavedMemoryInjectionRequest& req);
Result<MemoryInfluenceAssessment> create_memory_influence_assessment(
    const std::string& db_path, const CreateMemoryInfluenceAssessmentRequest& req);
// get_memory_explainability_stats (memory_explainability.h) and export_memory_bundle
// (memory_export.h) are their own command functions.
Result<MemoryHealthExport> get_memory_health(const std::string& db_path);

Result<LocalMemoryApiStatus> configure_local_memory_api(const std::string& db_path,
                                                        const LocalMemoryApiRequest& req);
// Needs no open capsule.
Result<LocalMemoryApiStatus> get_local_memory_api_status();

}  // namespace qm
