#pragma once
// Dataset releases (stored as training snapshots): a frozen dataset text with its integrity
// report, split counts and the SHA-256 of the dataset text. Only status, label and notes change
// after creation, and `approved` is entered only through the approval rule.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

// The report version whose passing form alone lets a release be approved.
inline constexpr std::string_view kIntegrityAlgorithmVersion = "quillnote.dataset_integrity.v1";

Result<TrainingSnapshot> create_training_snapshot(const sql::Connection& db,
                                                  const CreateTrainingSnapshotRequest& request);

// Newest first by row id: 20 without a limit, else the limit within 1..100.
Result<std::vector<TrainingSnapshot>> list_training_snapshots(const sql::Connection& db,
                                                              std::optional<std::int64_t> limit);

Result<TrainingSnapshot> load_training_snapshot(const sql::Connection& db,
                                                const std::string& snapshot_id);
Result<TrainingSnapshotDetail> get_training_snapshot_detail(const sql::Connection& db,
                                                            const std::string& snapshot_id);

// A status, when given, must be one of the four; approving reads the stored report first.
Result<TrainingSnapshot> update_training_snapshot(const sql::Connection& db,
                                                  const std::string& snapshot_id,
                                                  const UpdateTrainingSnapshotRequest& request);

// The release's status, or "Query returned no rows".
Result<std::string> load_snapshot_status(const sql::Connection& db, const std::string& snapshot_id);

// Whether a parsed report passes: its top-level `integrity` holds `algorithm_version` equal to
// the version above and `blocking_count` as the JSON integer 0 (not 0.0, not "0").
bool report_allows_approval(const nlohmann::json& report);

}  // namespace qm
