#pragma once
// Memory fragments: annotations of kind "fragment" on a message (or on a whole thread), shown
// with the names of their project and thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "knowledge/knowledge_records.h"
#include "storage/sqlite.h"

namespace qm {

// Fragments whose stored project and thread both exist, newest first; only those of the project
// and those whose tags contain the query (LIKE), when given.
Result<std::vector<MemoryFragment>> list_memory_fragments(
    const sql::Connection& db, const std::optional<std::int64_t>& project_id,
    const std::optional<std::string>& tag_query);

// Stores the fragment on the message when one is given, else on the thread, and answers the
// stored row, read back by its new id: its project and thread are those of its target.
Result<MemoryFragment> create_memory_fragment(const sql::Connection& db, std::int64_t project_id,
                                              std::int64_t thread_id,
                                              const std::optional<std::int64_t>& message_id,
                                              const std::string& title,
                                              const std::optional<std::string>& note,
                                              const std::optional<std::string>& tags);

}  // namespace qm
