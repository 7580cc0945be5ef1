#pragma once
// How saved memory has been used: per item, counts over the activation traces that the Lab
// stores in each run's request JSON (`saved_memory.activation_trace`), plus the influence
// assessments recorded after ablation replays.
//
//   auto stats = get_memory_explainability_stats(db_path);  // one record per item, by id
//   auto row = create_memory_influence_assessment(db_path, request);  // checks provenance
//
// Run JSON is untrusted text: runs and trace entries that cannot be read are skipped.

#include <filesystem>
#include <string>
#include <vector>

#include "memory/memory_records.h"
#include "base/result.h"

namespace qm {

// Also the command function of `get_memory_explainability_stats`.
Result<std::vector<MemoryActivationStats>> get_memory_explainability_stats(
    const std::string& db_path);
Result<MemoryInfluenceAssessment> create_memory_influence_assessment(
    const std::filesystem::path& db_path, const CreateMemoryInfluenceAssessmentRequest& req);

}  // namespace qm
