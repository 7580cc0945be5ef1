/*
 * Converts the apply action's data and its state snapshots to and from JSON through the shared
 * record functions, with the text form made from the same value tree that the apply step stores.
 */
#include "memory/proposal_action_data.h"

namespace qm {

nlohmann::json write_proposal_state_snapshot(const ProposalStateSnapshot& snapshot) {
  return to_json_value(snapshot);
}

nlohmann::json write_apply_action_data(const ApplyActionData& data) {
  return to_json_value(data);
}

std::string apply_action_data_text(const ApplyActionData& data) {
  return json_value_text(write_apply_action_data(data));
}

Result<ApplyActionData> read_apply_action_data(std::string_view data_json) {
  return read_json_text<ApplyActionData>(data_json);
}

Result<ProposalStateSnapshot> read_proposal_state_snapshot(std::string_view json_text) {
  return read_json_text<ProposalStateSnapshot>(json_text);
}

}  // namespace qm
