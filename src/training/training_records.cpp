/*
 * Pins the field counts of the training records at compile time and joins a release row with its
 * dataset text. A changed count stops the build here, a prompt to revisit the queries and
 * initializers that rely on field order.
 */
#include "training/training_records.h"

#include <type_traits>
#include <utility>

namespace qm {
namespace {

static_assert(kFieldCount<SaveTrainingStateRequest> == 2);
static_assert(kFieldCount<CreateTrainingSnapshotRequest> == 5);
static_assert(kFieldCount<UpdateTrainingSnapshotRequest> == 3);
static_assert(kFieldCount<CreateTrainingExperimentRequest> == 9);
static_assert(kFieldCount<UpdateTrainingExperimentRequest> == 3);
static_assert(kFieldCount<CreateEvalSuiteVersionRequest> == 2);
static_assert(kFieldCount<CreateQualityGateReportRequest> == 7);
static_assert(kFieldCount<CreateEvalCorrectionRequest> == 6);
static_assert(kFieldCount<TrainingStateValue> == 3);
static_assert(kFieldCount<TrainingSnapshot> == 11);
// Tied to the base record, so a field added to `TrainingSnapshot` must also be added to the
// detail.
static_assert(kFieldCount<TrainingSnapshotDetail> == kFieldCount<TrainingSnapshot> + 1);
static_assert(kFieldCount<TrainingExperiment> == 15);
static_assert(kFieldCount<TrainingExperimentEvent> == 7);
static_assert(kFieldCount<TrainingPackage> == 8);
static_assert(kFieldCount<EvalSuiteVersion> == 6);
static_assert(kFieldCount<QualityGateReport> == 9);
static_assert(kFieldCount<EvalCorrection> == 11);

}  // namespace

// The initializers are positional and must follow the field order of `TrainingSnapshotDetail`.
// Both arguments are taken by value, so a caller can move large texts in.
TrainingSnapshotDetail snapshot_detail(TrainingSnapshot snapshot, std::string dataset_json) {
  return TrainingSnapshotDetail{
      std::move(snapshot.snapshot_id),
      std::move(snapshot.content_hash),
      std::move(snapshot.report_json),
      snapshot.train_count,
      snapshot.eval_count,
      snapshot.excluded_count,
      std::move(snapshot.status),
      std::move(snapshot.label),
      std::move(snapshot.notes),
      std::move(snapshot.created_at),
      std::move(snapshot.updated_at),
      std::move(dataset_json),
  };
}

}  // namespace qm
