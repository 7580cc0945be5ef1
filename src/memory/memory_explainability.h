#pragma once
// How saved memory has been used: per item, counts over the activation traces that the Lab
// stores in each run's request JSON (`saved_memory.activation_trace`), plus the influence
// assessments recorded after ablation replays. A run's trace is read from its compact form
// (memory/compact_trace.h) where it has one, else from the whole request, with the same answer.
//
//   auto stats = get_memory_explainability_stats(db);  // one record per item, by id
//   auto row = create_memory_influence_assessment(db, request);  // checks provenance
//
// Run JSON is untrusted text: runs and trace entries that cannot be read are skipped.

#include <vector>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

Result<std::vector<MemoryActivationStats>> get_memory_explainability_stats(
    const sql::Connection& db);
Result<MemoryInfluenceAssessment> create_memory_influence_assessment(
    const sql::Connection& db, const CreateMemoryInfluenceAssessmentRequest& req);

}  // namespace qm
