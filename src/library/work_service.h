#pragma once
// The library operations that need more than one store step: every change to messages and every
// delete of a thread or project, each followed by bringing the message index in step (only the
// documents that changed); copying a library thread into an editable project with its lineage
// row; where a copied thread came from; and the counts of a project's workspace overview.
//
// Each is the body of one page command: it takes the open capsule's database path, opens its own
// connection (foreign keys on) and drops it before the index is touched. When the index sync
// fails after the database change, the command answers the sync's text and the change stays.

#include <cstdint>
#include <optional>
#include <string>

#include "library/library_records.h"
#include "base/result.h"

namespace qm {

Status delete_project(const std::string& db_path, std::int64_t project_id);
Status delete_thread(const std::string& db_path, std::int64_t thread_id);
Status delete_message(const std::string& db_path, std::int64_t message_id);
Status edit_message_and_reindex(const std::string& db_path, std::int64_t message_id,
                                const std::string& new_content);
Result<Message> append_thread_message_and_reindex(const std::string& db_path,
                                                  std::int64_t thread_id, const std::string& role,
                                                  const std::string& content);
Result<Message> append_session_message_and_reindex(const std::string& db_path,
                                                   std::int64_t session_id, const std::string& role,
                                                   const std::string& content);

// In one deferred transaction: only a library thread ("Only Library/source threads can be copied
// into Projects."), only into a manual project ("Target project must be an editable manual
// project."); the copy is titled `title` when it is not blank, else "Copy of " + the source's
// title; sessions and messages keep their times; a lineage row records the source.
Result<Thread> copy_thread_into_project(const std::string& db_path, std::int64_t source_thread_id,
                                        std::int64_t target_project_id,
                                        const std::optional<std::string>& title);

// The newest lineage row of the thread with the source's current title and project name; none
// when the thread was never copied (or its source is gone).
Result<std::optional<ThreadSourceInfo>> get_thread_source_info(const std::string& db_path,
                                                               std::int64_t thread_id);

// Eight counts over the project; a pending proposal whose payload is not valid JSON counts for no
// project.
Result<ProjectWorkspaceOverview> get_project_workspace_overview(const std::string& db_path,
                                                                std::int64_t project_id);

}  // namespace qm
