#pragma once
// The data that the apply step of a memory proposal keeps in its action's `data_json`, and that
// the revert step reads back. Stored as a value tree, so its keys are written in byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"
#include "base/result.h"

namespace qm {

struct ProposalStateSnapshot {
  std::string status;
  std::optional<std::string> reviewed_at;
  bool operator==(const ProposalStateSnapshot&) const = default;
};
QM_RECORD(ProposalStateSnapshot, "ProposalStateSnapshot", QM_FIELD(status), QM_FIELD(reviewed_at))

// The fixed `reviewed_at` of the state after an apply: it names the update rule (keep an
// existing review time, else set now), not a time.
inline constexpr std::string_view kSetNowOrExisting = "set_now_or_existing";

struct ApplyActionData {
  ProposalStateSnapshot previous_state;
  ProposalStateSnapshot next_state;
  std::string proposal_type;
  std::string target_scope;
  std::optional<std::int64_t> source_run_id;
  std::vector<std::int64_t> created_saved_memory_item_ids;
  bool operator==(const ApplyActionData&) const = default;
};
QM_RECORD(ApplyActionData, "ApplyActionData", QM_FIELD(previous_state), QM_FIELD(next_state),
          QM_FIELD(proposal_type), QM_FIELD(target_scope), QM_FIELD(source_run_id),
          QM_FIELD(created_saved_memory_item_ids))

nlohmann::json write_proposal_state_snapshot(const ProposalStateSnapshot& snapshot);
nlohmann::json write_apply_action_data(const ApplyActionData& data);
// The compact text of the value tree: what `data_json` stores.
std::string apply_action_data_text(const ApplyActionData& data);

Result<ApplyActionData> read_apply_action_data(std::string_view data_json);
Result<ProposalStateSnapshot> read_proposal_state_snapshot(std::string_view json_text);

}  // namespace qm
