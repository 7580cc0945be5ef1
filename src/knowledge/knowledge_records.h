#pragma once
// The records of the knowledge commands: evidence sets and their items, annotations and memory
// fragments. The two request records of these commands (the retrieval request and the global
// annotation filter) live in knowledge/retrieval_records.h and come along with this header; the
// other knowledge commands take plain arguments.
//
// Each record is written with `write_json` and mapped with `map_row<T>`: column i fills field i,
// so a query selects exactly the columns listed with each record, in that order.

#include <cstdint>
#include <optional>
#include <string>

#include "knowledge/retrieval_records.h"
#include "records/record.h"

namespace qm {

// An evidence set. Columns id, name, description, created_at.
struct Curation {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  bool operator==(const Curation&) const = default;
};
QM_RECORD(Curation, "Curation", QM_FIELD(id), QM_FIELD(name), QM_FIELD(description),
          QM_FIELD(created_at))

// One item of an evidence set with the message it cites and where that message lives.
// Columns: the item's id, curation_id, group_id, source_message_id, note, created_at,
// sort_order; then the thread's project_id, the session's thread_id, the project's name, the
// thread's title, and the message's created_at, role and content.
struct CurationItemView {
  std::int64_t id = 0;
  std::int64_t curation_id = 0;
  std::optional<std::int64_t> group_id;
  std::int64_t source_message_id = 0;
  std::optional<std::string> note;
  std::string created_at;
  std::int64_t sort_order = 0;
  std::int64_t project_id = 0;
  std::int64_t thread_id = 0;
  std::string project_name;
  std::string thread_title;
  std::string message_created_at;
  std::string role;
  std::string content;
  bool operator==(const CurationItemView&) const = default;
};
QM_RECORD(CurationItemView, "CurationItemView", QM_FIELD(id), QM_FIELD(curation_id),
          QM_FIELD(group_id), QM_FIELD(source_message_id), QM_FIELD(note), QM_FIELD(created_at),
          QM_FIELD(sort_order), QM_FIELD(project_id), QM_FIELD(thread_id), QM_FIELD(project_name),
          QM_FIELD(thread_title), QM_FIELD(message_created_at), QM_FIELD(role), QM_FIELD(content))

// One `annotations` row (an annotation, or a fragment when `kind` is "fragment"): the eleven
// columns in table order. `created_at` is SQLite's datetime('now') text, date and time
// separated by a blank, no zone; `updated_at` stays null, since nothing edits annotations.
struct Annotation {
  std::int64_t id = 0;
  std::string target_type;
  std::int64_t target_id = 0;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::string title;
  std::optional<std::string> note;
  std::optional<std::string> tags;
  std::string kind;
  std::string created_at;
  std::optional<std::string> updated_at;
  bool operator==(const Annotation&) const = default;
};
QM_RECORD(Annotation, "Annotation", QM_FIELD(id), QM_FIELD(target_type), QM_FIELD(target_id),
          QM_FIELD(project_id), QM_FIELD(thread_id), QM_FIELD(title), QM_FIELD(note),
          QM_FIELD(tags), QM_FIELD(kind), QM_FIELD(created_at), QM_FIELD(updated_at))

// A fragment with the names of its project and thread. Columns a.id, project_id, thread_id,
// message_id (the target id when the target is a message, else NULL), a.title, a.note, a.tags,
// a.created_at, p.name, t.title.
struct MemoryFragment {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t thread_id = 0;
  std::optional<std::int64_t> message_id;
  std::string title;
  std::optional<std::string> note;
  std::optional<std::string> tags;
  std::string created_at;
  std::string project_name;
  std::string thread_title;
  bool operator==(const MemoryFragment&) const = default;
};
QM_RECORD(MemoryFragment, "MemoryFragment", QM_FIELD(id), QM_FIELD(project_id), QM_FIELD(thread_id),
          QM_FIELD(message_id), QM_FIELD(title), QM_FIELD(note), QM_FIELD(tags),
          QM_FIELD(created_at), QM_FIELD(project_name), QM_FIELD(thread_title))

}  // namespace qm
