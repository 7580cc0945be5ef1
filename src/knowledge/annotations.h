#pragma once
// Annotations: titled notes on a message, thread, project, evidence set or evidence item, stored
// with the project and thread their target belonged to when they were made. Each worker takes
// an open connection; nothing here touches the full-text index.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "knowledge/knowledge_records.h"
#include "storage/sqlite.h"

namespace qm {

// The project and thread a target belongs to.
struct TargetScope {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  bool operator==(const TargetScope&) const = default;
};

// "Unsupported target_type: {type}" for anything but message, thread, project, curation and
// curation_item (exact case).
Result<TargetScope> resolve_target_scope(const sql::Connection& db, const std::string& target_type,
                                         std::int64_t target_id);

// Checks the target exists ("Thread with id 42 not found"), derives its scope, stores the row
// (an absent kind is "annotation") and answers it as read back.
Result<Annotation> create_annotation(const sql::Connection& db, const std::string& target_type,
                                     std::int64_t target_id, const std::string& title,
                                     const std::optional<std::string>& note,
                                     const std::optional<std::string>& tags,
                                     const std::optional<std::string>& kind);

Status delete_annotation(const sql::Connection& db, std::int64_t id);

// Newest first; 200 rows unless the filter's limit (1..1000) says otherwise.
Result<std::vector<Annotation>> list_annotations_global(const sql::Connection& db,
                                                        const ListAnnotationsFilter& filter);

// Every annotation of one target (and kind, when given), newest first.
Result<std::vector<Annotation>> list_annotations_for_target(const sql::Connection& db,
                                                            const std::string& target_type,
                                                            std::int64_t target_id,
                                                            const std::optional<std::string>& kind);

}  // namespace qm
