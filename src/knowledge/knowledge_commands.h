#pragma once
// The command functions of the knowledge (index, retrieval, annotations, fragments, evidence sets)
// area, named in the command table (commands/command_table.h). Each takes the inputs of its row, in
// the row's order: the open capsule's database path first. The index's status and rebuild and
// the evidence-set operations (knowledge/message_index.h, knowledge/curations.h) are command
// functions as they stand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/curations.h"
#include "knowledge/knowledge_records.h"
#include "knowledge/message_index.h"
#include "knowledge/retrieval_response.h"
#include "base/result.h"

namespace qm {

Result<RetrievalResponse> retrieve(const std::string& db_path, const RetrievalRequest& request);

Result<Annotation> create_annotation(const std::string& db_path, const std::string& target_type,
                                     std::int64_t target_id, const std::string& title,
                                     const std::optional<std::string>& note,
                                     const std::optional<std::string>& tags,
                                     const std::optional<std::string>& kind);
Result<std::vector<Annotation>> list_annotations_for_target(const std::string& db_path,
                                                            const std::string& target_type,
                                                            std::int64_t target_id,
                                                            const std::optional<std::string>& kind);
Result<std::vector<Annotation>> list_annotations_global(const std::string& db_path,
                                                        const ListAnnotationsFilter& filter);
Status delete_annotation(const std::string& db_path, std::int64_t id);

Result<MemoryFragment> create_memory_fragment(const std::string& db_path, std::int64_t project_id,
                                              std::int64_t thread_id,
                                              const std::optional<std::int64_t>& message_id,
                                              const std::string& title,
                                              const std::optional<std::string>& note,
                                              const std::optional<std::string>& tags);
Result<std::vector<MemoryFragment>> list_memory_fragments(
    const std::string& db_path, const std::optional<std::int64_t>& project_id,
    const std::optional<std::string>& tag_query);

}  // namespace qm
