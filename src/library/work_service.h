#pragma once
// The library operations that need more than one store step: importing an export, every change
// to messages and every delete of a thread or project, each followed by bringing the message
// index in step (only the documents that changed); copying a library thread into an editable
// project with its lineage row; where a copied thread came from; and the counts of a project's
// workspace overview.
//
// Each is one page command on the open capsule: those that touch the index take the capsule
// (its connection and its path, which places the index folder and the media folder), the others
// its connection. When the index sync fails after the database change, the command answers the
// sync's text and the change stays.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "library/library_records.h"
#include "storage/sqlite.h"

namespace qm {

// Reads and writes the export in one transaction (library/import_writer.h), then brings the index
// in step with the new messages; answers the import's summary, or the sync's text (the import
// stays).
Result<std::string> import_ai_export(const OpenCapsule& capsule, const std::string& provider,
                                     const std::filesystem::path& path);

Status delete_project(const OpenCapsule& capsule, std::int64_t project_id);
Status delete_thread(const OpenCapsule& capsule, std::int64_t thread_id);
Status delete_message(const OpenCapsule& capsule, std::int64_t message_id);
Status update_message_content(const OpenCapsule& capsule, std::int64_t message_id,
                              const std::string& new_content);
Result<Message> append_message_to_thread(const OpenCapsule& capsule, std::int64_t thread_id,
                                         const std::string& role, const std::string& content);
Result<Message> append_message_to_session(const OpenCapsule& capsule, std::int64_t session_id,
                                          const std::string& role, const std::string& content);

// In one deferred transaction: only a library thread ("Only Library/source threads can be copied
// into Projects."), only into a manual project ("Target project must be an editable manual
// project."); the copy is titled `title` when it is not blank, else "Copy of " + the source's
// title; sessions and messages keep their times; a lineage row records the source.
Result<Thread> copy_library_thread_to_project(const OpenCapsule& capsule,
                                              std::int64_t source_thread_id,
                                              std::int64_t target_project_id,
                                              const std::optional<std::string>& title);

// The newest lineage row of the thread with the source's current title and project name; none
// when the thread was never copied (or its source is gone).
Result<std::optional<ThreadSourceInfo>> get_thread_source_info(const sql::Connection& db,
                                                               std::int64_t thread_id);

// Eight counts over the project; a pending proposal whose payload is not valid JSON counts for no
// project.
Result<ProjectWorkspaceOverview> get_project_workspace_overview(const sql::Connection& db,
                                                                std::int64_t project_id);

}  // namespace qm
