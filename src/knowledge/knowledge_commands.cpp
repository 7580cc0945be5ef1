/*
 * Runs the annotation and fragment commands by opening a connection from the path, calling one
 * storage function on it and returning that function's result unchanged. The commands share no
 * state: every call through the helper opens its own connection, so calls need no particular
 * order. Retrieval alone bypasses the helper and passes the path on.
 */
#include "knowledge/knowledge_commands.h"

#include "knowledge/annotations.h"
#include "knowledge/fragments.h"
#include "knowledge/retrieval.h"
#include "storage/db.h"

namespace qm {
namespace {

// Opens the capsule's connection (foreign keys enforced) and hands it to the worker.
template <class Work>
auto with_connection(const std::string& db_path, Work&& work)
    -> decltype(work(std::declval<const sql::Connection&>())) {
  // The connection is a local of this call, so the worker must finish with it before returning and
  // hand back nothing that refers to it.
  auto db = open_runs_db(db_path);
  // The return type is the worker's own, so this failure has to convert to Status as well as to
  // each Result; the worker is not run.
  if (!db) return db.failure();
  return work(*db);
}

}  // namespace

Result<RetrievalResponse> retrieve(const std::string& db_path, const RetrievalRequest& request) {
  return rank_retrieval_hits(db_path, request);
}

Result<Annotation> create_annotation(const std::string& db_path, const std::string& target_type,
                                     std::int64_t target_id, const std::string& title,
                                     const std::optional<std::string>& note,
                                     const std::optional<std::string>& tags,
                                     const std::optional<std::string>& kind) {
  return with_connection(db_path, [&](const sql::Connection& db) {
    // Note, tags and kind share one type, so swapping them would still compile; keep the order in
    // step with insert_annotation.
    return insert_annotation(db, target_type, target_id, title, note, tags, kind);
  });
}

Result<std::vector<Annotation>> list_annotations_for_target(
    const std::string& db_path, const std::string& target_type, std::int64_t target_id,
    const std::optional<std::string>& kind) {
  return with_connection(db_path, [&](const sql::Connection& db) {
    return fetch_target_annotations(db, target_type, target_id, kind);
  });
}

Result<std::vector<Annotation>> list_annotations_global(const std::string& db_path,
                                                        const ListAnnotationsFilter& filter) {
  return with_connection(db_path,
                         [&](const sql::Connection& db) { return fetch_annotations(db, filter); });
}

Status delete_annotation(const std::string& db_path, std::int64_t id) {
  // The worker yields a Status here, which the helper's deduced return type passes through without
  // a Result around it.
  return with_connection(db_path,
                         [&](const sql::Connection& db) { return remove_annotation(db, id); });
}

Result<MemoryFragment> create_memory_fragment(const std::string& db_path, std::int64_t project_id,
                                              std::int64_t thread_id,
                                              const std::optional<std::int64_t>& message_id,
                                              const std::string& title,
                                              const std::optional<std::string>& note,
                                              const std::optional<std::string>& tags) {
  return with_connection(db_path, [&](const sql::Connection& db) {
    // Project id comes before thread id; both are plain 64-bit integers, so the compiler would not
    // catch an exchange.
    return insert_memory_fragment(db, project_id, thread_id, message_id, title, note, tags);
  });
}

Result<std::vector<MemoryFragment>> list_memory_fragments(
    const std::string& db_path, const std::optional<std::int64_t>& project_id,
    const std::optional<std::string>& tag_query) {
  return with_connection(db_path, [&](const sql::Connection& db) {
    return fetch_memory_fragments(db, project_id, tag_query);
  });
}

}  // namespace qm
