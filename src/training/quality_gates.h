#pragma once
// Quality-gate reports: a baseline and a candidate model compared on one frozen eval suite, with
// the page's report document, whether the gate passed and the user's decision. A report linked
// to an experiment adds a `quality_gate_recorded` event to its log; the experiment's status is
// not touched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

// Checks in order: the decision, the deploy rule (only a passed gate may be deployed), the
// report JSON, the suite, the experiment; then stores the report and its event together.
Result<QualityGateReport> create_quality_gate_report(const sql::Connection& db,
                                                     const CreateQualityGateReportRequest& request);

// Newest first by row id: 100 without a limit, else the limit within 1..500.
Result<std::vector<QualityGateReport>> list_quality_gate_reports(const sql::Connection& db,
                                                                 std::optional<std::int64_t> limit);

Result<QualityGateReport> load_quality_gate_report(const sql::Connection& db,
                                                   const std::string& report_id);

// Nothing when a row has the id; the database layer's text otherwise ("Query returned no rows").
Status training_experiment_exists(const sql::Connection& db, const std::string& experiment_id);

}  // namespace qm
