#pragma once
// The command functions of the conversation library area, named in the command table
// (commands/command_table.h). Each takes the inputs of its row, in the row's order: the open
// capsule's database path first, then the page's arguments. Every connection they open enforces
// foreign keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/library_records.h"
#include "library/thread_review.h"  // review_thread_for_memory
#include "library/work_service.h"   // the changes that keep the index in step
#include "memory/memory_records.h"
#include "base/result.h"

namespace qm {

// ---- the store (one connection, one operation) -------------------------------------------------
Result<std::vector<Project>> list_projects(const std::string& db_path);
Result<Project> create_project(const std::string& db_path, const std::string& name);
Status rename_project(const std::string& db_path, std::int64_t project_id,
                      const std::string& new_name);
Result<std::vector<Thread>> list_threads(const std::string& db_path, std::int64_t project_id);
Result<Thread> create_manual_thread(const std::string& db_path, std::int64_t project_id,
                                    const std::string& title);
Status rename_thread(const std::string& db_path, std::int64_t thread_id,
                     const std::string& new_title);
Result<std::vector<Message>> get_thread_messages(const std::string& db_path,
                                                 std::int64_t thread_id);
Result<std::vector<Session>> list_sessions_for_thread(const std::string& db_path,
                                                      std::int64_t thread_id);
Result<std::vector<Message>> list_messages_for_session(const std::string& db_path,
                                                       std::int64_t session_id);
Result<std::int64_t> get_message_thread_id(const std::string& db_path, std::int64_t message_id);
Status add_message_to_project(const std::string& db_path, std::int64_t project_id,
                              std::int64_t message_id, const std::optional<std::string>& note,
                              const std::optional<std::string>& tags);

// Reads and writes the export in one transaction, then brings the index in step with the new
// messages; answers the import's summary, or the sync's text (the import stays).
Result<std::string> import_ai_export(const std::string& db_path, const std::string& provider,
                                     const std::string& path);

// ---- media (library/source_assets.h)
// -------------------------------------------------------------
Result<std::vector<SourceAsset>> list_source_assets_command(
    const std::string& db_path, const std::optional<std::string>& source_provider,
    const std::optional<std::int64_t>& limit, const std::optional<std::int64_t>& offset);
Result<std::string> get_source_asset_data_url_command(const std::string& db_path,
                                                      std::int64_t asset_id);

}  // namespace qm
