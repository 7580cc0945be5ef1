#include "memory/memory_commands.h"

#include "memory/memory_health.h"
#include "memory/memory_injection.h"
#include "memory/memory_proposals.h"
#include "memory/proposal_apply.h"
#include "memory/saved_memory_decisions.h"
#include "memory/saved_memory_store.h"
#include "storage/db.h"

namespace qm {

Result<std::int64_t> create_memory_proposal(const std::string& db_path,
                                            const CreateMemoryProposalRequest& req) {
  return insert_memory_proposal(db_path, req);
}

Result<std::vector<MemoryProposal>> list_memory_proposals(const std::string& db_path,
                                                          const ListMemoryProposalsRequest& req) {
  return fetch_memory_proposals(db_path, req);
}

Result<std::vector<ProposalActorCount>> list_memory_proposal_actors(const std::string& db_path) {
  return fetch_proposal_actors(db_path);
}

Status review_memory_proposal(const std::string& db_path, std::int64_t proposal_id,
                              const ReviewMemoryProposalRequest& req) {
  return store_proposal_review(db_path, proposal_id, req);
}

Status apply_memory_proposal(const std::string& db_path, std::int64_t proposal_id,
                             const ApplyMemoryProposalRequest& req) {
  return apply_proposal_to_memory(db_path, proposal_id, req);
}

Status revert_memory_proposal(const std::string& db_path, std::int64_t proposal_id,
                              const RevertMemoryProposalRequest& req) {
  return revert_applied_proposal(db_path, proposal_id, req);
}

Result<std::vector<MemoryProposalAction>> list_memory_proposal_actions(const std::string& db_path,
                                                                       std::int64_t proposal_id) {
  return fetch_proposal_actions(db_path, proposal_id);
}

Result<std::int64_t> create_saved_memory_item(const std::string& db_path,
                                              const CreateSavedMemoryItemRequest& req) {
  return insert_saved_memory_item(db_path, req);
}

Result<std::vector<SavedMemoryItem>> list_saved_memory_items(
    const std::string& db_path, const ListSavedMemoryItemsRequest& req) {
  return fetch_saved_memory_items(db_path, req);
}

Result<std::vector<SavedMemoryDecision>> list_saved_memory_decisions(
    const std::string& db_path, const ListSavedMemoryDecisionsRequest& req) {
  return fetch_memory_decisions(db_path, req);
}

Status update_saved_memory_item(const std::string& db_path, std::int64_t item_id,
                                const UpdateSavedMemoryItemRequest& req) {
  return store_saved_memory_update(db_path, item_id, req);
}

Status deprecate_saved_memory_item(const std::string& db_path, std::int64_t item_id) {
  return deprecate_memory_item(db_path, item_id);
}

Status confirm_saved_memory_item(const std::string& db_path, std::int64_t item_id) {
  return confirm_memory_item(db_path, item_id);
}

Result<SavedMemoryInjection> build_saved_memory_injection(
    const std::string& db_path, const BuildSavedMemoryInjectionRequest& req) {
  return compose_memory_injection(db_path, req);
}

Result<MemoryInfluenceAssessment> create_memory_influence_assessment(
    const std::string& db_path, const CreateMemoryInfluenceAssessmentRequest& req) {
  return insert_influence_assessment(db_path, req);
}

Result<MemoryHealthExport> get_memory_health(const std::string& db_path) {
  // A plain connection (foreign keys off) that never creates a missing file.
  auto db = open_capsule_db(db_path);
  if (!db) return db.failure();
  return compute_memory_health(*db);
}

Result<LocalMemoryApiStatus> configure_local_memory_api(const std::string& db_path,
                                                        const LocalMemoryApiRequest& req) {
  return configure_memory_api_server(db_path, req);
}

Result<LocalMemoryApiStatus> get_local_memory_api_status() {
  return memory_api_server_status();
}

}  // namespace qm
