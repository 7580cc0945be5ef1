#pragma once
// The records of the conversation library: projects, threads, sessions, messages, where a copied
// thread came from, imported media files and the project overview, plus the two rows that a
// thread copy reads from its source. (The thread review's answer, ThreadReviewResult, is a
// memory record: memory/memory_records.h.)
//
// Each is written with `write_json` (every key, declaration order, absent values as null) and,
// where it mirrors a query, mapped with `map_row<T>`: column i fills field i, so a query selects
// exactly the columns listed with each record, in that order.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.h"

namespace qm {

// A project of the library or an editable work project. Columns id, name, description,
// created_at, origin, message_count; the project lists count no messages, so their queries
// select 0 for the last column.
struct Project {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string origin;
  std::int64_t message_count = 0;
  bool operator==(const Project&) const = default;
};
QM_RECORD(Project, "Project", QM_FIELD(id), QM_FIELD(name), QM_FIELD(description),
          QM_FIELD(created_at), QM_FIELD(origin), QM_FIELD(message_count))

// The counts at the head of a project's workspace; each count comes from its own query.
struct ProjectWorkspaceOverview {
  std::int64_t project_id = 0;
  std::int64_t thread_count = 0;
  std::int64_t copied_thread_count = 0;
  std::int64_t message_count = 0;
  std::int64_t project_note_count = 0;
  std::int64_t thread_note_count = 0;
  std::int64_t active_memory_count = 0;
  std::int64_t pending_memory_proposal_count = 0;
  bool operator==(const ProjectWorkspaceOverview&) const = default;
};
QM_RECORD(ProjectWorkspaceOverview, "ProjectWorkspaceOverview", QM_FIELD(project_id),
          QM_FIELD(thread_count), QM_FIELD(copied_thread_count), QM_FIELD(message_count),
          QM_FIELD(project_note_count), QM_FIELD(thread_note_count), QM_FIELD(active_memory_count),
          QM_FIELD(pending_memory_proposal_count))

// A thread of a project. Columns id, title, created_at, origin, message_count.
struct Thread {
  std::int64_t id = 0;
  std::string title;
  std::string created_at;
  std::optional<std::string> origin;
  std::int64_t message_count = 0;
  bool operator==(const Thread&) const = default;
};
QM_RECORD(Thread, "Thread", QM_FIELD(id), QM_FIELD(title), QM_FIELD(created_at), QM_FIELD(origin),
          QM_FIELD(message_count))

// One message of a session. Columns id, role, content, created_at.
struct Message {
  std::int64_t id = 0;
  std::string role;
  std::string content;
  std::string created_at;
  bool operator==(const Message&) const = default;
};
QM_RECORD(Message, "Message", QM_FIELD(id), QM_FIELD(role), QM_FIELD(content), QM_FIELD(created_at))

// One session of a thread. Columns id, thread_id, started_at, title, kind.
struct Session {
  std::int64_t id = 0;
  std::int64_t thread_id = 0;
  std::string started_at;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  bool operator==(const Session&) const = default;
};
QM_RECORD(Session, "Session", QM_FIELD(id), QM_FIELD(thread_id), QM_FIELD(started_at),
          QM_FIELD(title), QM_FIELD(kind))

// Where a copied thread came from: the newest `project_thread_sources` row of the copy, with the
// source thread's title and the source project's name (null once that project is gone).
// Columns pts.project_id, pts.thread_id, pts.source_project_id, sp.name, pts.source_thread_id,
// st.title, pts.source_provider, pts.copied_at.
struct ThreadSourceInfo {
  std::int64_t project_id = 0;
  std::int64_t thread_id = 0;
  std::optional<std::int64_t> source_project_id;
  std::optional<std::string> source_project_name;
  std::int64_t source_thread_id = 0;
  std::string source_thread_title;
  std::optional<std::string> source_provider;
  std::string copied_at;
  bool operator==(const ThreadSourceInfo&) const = default;
};
QM_RECORD(ThreadSourceInfo, "ThreadSourceInfo", QM_FIELD(project_id), QM_FIELD(thread_id),
          QM_FIELD(source_project_id), QM_FIELD(source_project_name), QM_FIELD(source_thread_id),
          QM_FIELD(source_thread_title), QM_FIELD(source_provider), QM_FIELD(copied_at))

// One imported media file: the twelve columns of `source_assets` in table order.
struct SourceAsset {
  std::int64_t id = 0;
  std::string source_provider;
  std::optional<std::string> source_export;
  std::string source_path;
  std::string file_name;
  std::string mime_type;
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::string stored_path;
  std::optional<std::int64_t> linked_thread_id;
  std::optional<std::int64_t> linked_message_id;
  std::string created_at;
  bool operator==(const SourceAsset&) const = default;
};
QM_RECORD(SourceAsset, "SourceAsset", QM_FIELD(id), QM_FIELD(source_provider),
          QM_FIELD(source_export), QM_FIELD(source_path), QM_FIELD(file_name), QM_FIELD(mime_type),
          QM_FIELD(sha256), QM_FIELD(size_bytes), QM_FIELD(stored_path), QM_FIELD(linked_thread_id),
          QM_FIELD(linked_message_id), QM_FIELD(created_at))

// ---- rows read by `copy_library_thread_to_project` from the source thread --------------------

// "SELECT id, started_at, title, kind FROM sessions WHERE thread_id = ?1 ORDER BY id": a NULL
// title or kind stays NULL in the copy.
struct CopiedSessionRow {
  std::int64_t id = 0;
  std::string started_at;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  bool operator==(const CopiedSessionRow&) const = default;
};
QM_RECORD(CopiedSessionRow, "CopiedSessionRow", QM_FIELD(id), QM_FIELD(started_at), QM_FIELD(title),
          QM_FIELD(kind))

// "SELECT role, content, created_at FROM messages WHERE session_id = ?1 ORDER BY id".
struct CopiedMessageRow {
  std::string role;
  std::string content;
  std::string created_at;
  bool operator==(const CopiedMessageRow&) const = default;
};
QM_RECORD(CopiedMessageRow, "CopiedMessageRow", QM_FIELD(role), QM_FIELD(content),
          QM_FIELD(created_at))

}  // namespace qm
