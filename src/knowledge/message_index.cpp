// The status check, the search and the sync of the message index. The full build is in
// index_build.cpp.

#include "knowledge/message_index.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

#include <xapian.h>

#include "base/thread_safety.h"
#include "knowledge/index_files.h"
#include "knowledge/index_flush.h"
#include "knowledge/index_format.h"
#include "knowledge/index_names.h"
#include "knowledge/index_reader.h"
#include "platform/file_io.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A sync that would touch more documents than this (and more than a quarter of the index) is
// done as a full build, which spreads the work over several writers.
constexpr std::size_t kLargestSync = 20000;

// The counts and the folder's time, read through the held reader; `index` is the held index,
// or none when there is no folder.
struct CheckedStatus {
  IndexStatus status;
  Xapian::Database* index = nullptr;
};

Result<CheckedStatus> check_status(index_reader::Lease& reader, const OpenCapsule& capsule) {
  CheckedStatus checked;
  auto count = index_reader::read_message_count(capsule.db());
  if (!count) return count.failure();
  checked.status.db_messages = *count;
  const fs::path dir = index_files::index_dir(capsule.db_path);
  if (index_files::something_at(dir) && index_flush::torn(dir)) {
    // Cut short by a machine that stopped: not opened, not counted, built anew by the next search.
    reader.drop_index();
    checked.status.exists = true;
    checked.status.needs_rebuild = true;
    checked.status.last_rebuild_at = index_files::modification_time_text(dir);
    return checked;
  }
  auto index = reader.index();
  if (!index) return index.failure();
  if (*index == nullptr) {
    checked.status.needs_rebuild = checked.status.db_messages > 0;
    return checked;
  }
  checked.status.exists = true;
  checked.status.indexed_docs = static_cast<std::int64_t>((*index)->get_doccount());
  checked.status.needs_rebuild = checked.status.indexed_docs != checked.status.db_messages;
  checked.status.last_rebuild_at =
      index_files::modification_time_text(index_files::index_dir(capsule.db_path));
  checked.index = *index;
  return checked;
}

bool is_message_index(const Xapian::Database& index) {
  return index.get_metadata(std::string(index_format::kFormatKey)) == index_format::kFormatVersion;
}

bool marked_stale(const Xapian::Database& index) {
  return !index.get_metadata(std::string(index_format::kStaleKey)).empty();
}

// After a failed sync: the documents stay as they were, but the change they lack is not lost.
void mark_stale(const fs::path& dir) {
  try {
    Xapian::WritableDatabase index(dir.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
    index.set_metadata(std::string(index_format::kStaleKey), "1");
    index.commit();
  } catch (const Xapian::Error&) {
    // An index that cannot even take this is rebuilt by the next sync's own failure to open it.
  }
}

// The count of messages rows the index was last brought in step with equals today's: the
// documents it lacks are messages that join no thread or project, which no build would add.
bool in_step_with(const Xapian::Database& index, std::int64_t db_messages) {
  return is_message_index(index) && index.get_metadata(std::string(index_format::kDbMessagesKey)) ==
                                        std::to_string(db_messages);
}

// ---- scope filter ---------------------------------------------------------------------------

// Up to this many scope terms go to the engine as one OR of terms. The engine joins the terms of
// an OR two at a time, into a chain whose depth grows with their number: past a few hundred,
// every step of the match walks that chain (8,000 ids took seconds, 100,000 never finished).
// Longer lists are read here into the set of documents they reach, once per query.
constexpr std::size_t kMostTermsInOr = 256;

// The documents of a longer scope list, in ascending order, as a boolean filter.
class DocumentSet final : public Xapian::PostingSource {
 public:
  explicit DocumentSet(std::shared_ptr<const std::vector<Xapian::docid>> docs)
      : docs_(std::move(docs)), at_(docs_->end()) {}

  Xapian::doccount get_termfreq_min() const override { return count(); }
  Xapian::doccount get_termfreq_est() const override { return count(); }
  Xapian::doccount get_termfreq_max() const override { return count(); }
  void init(const Xapian::Database&) override {
    started_ = false;
    at_ = docs_->begin();
  }
  void next(double) override {
    if (started_) {
      ++at_;
    } else {
      started_ = true;
    }
  }
  void skip_to(Xapian::docid docid, double) override {
    started_ = true;
    at_ = std::lower_bound(at_, docs_->end(), docid);
  }
  bool at_end() const override { return started_ && at_ == docs_->end(); }
  Xapian::docid get_docid() const override { return *at_; }
  DocumentSet* clone() const override { return new DocumentSet(docs_); }
  std::string name() const override { return "qm::DocumentSet"; }

 private:
  Xapian::doccount count() const { return static_cast<Xapian::doccount>(docs_->size()); }

  std::shared_ptr<const std::vector<Xapian::docid>> docs_;
  std::vector<Xapian::docid>::const_iterator at_;
  bool started_ = false;
};

// The terms of a scope list that the index holds, each once. The wanted terms are walked in the
// index's own (bytewise) order beside the index's terms of that kind, so a long list costs about
// one step per term the index holds rather than one lookup per id.
void add_present_terms(const Xapian::Database& index, std::string_view prefix,
                       std::string (*term)(std::int64_t), std::vector<std::int64_t> ids,
                       std::vector<std::string>& terms) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> wanted;
  wanted.reserve(ids.size());
  for (std::int64_t id : ids) wanted.push_back(term(id));
  std::sort(wanted.begin(), wanted.end());
  const std::string kind(prefix);
  auto it = index.allterms_begin(kind);
  const auto end = index.allterms_end(kind);
  for (auto& name : wanted) {
    if (it != end && *it < name) it.skip_to(name);
    if (it == end) break;
    if (*it == name) terms.push_back(std::move(name));
  }
}

// The filter of a request's project and thread lists (a document in either list passes), or
// none when neither list restricts. A list whose ids the index does not hold passes nothing.
std::optional<Xapian::Query> scope_filter(
    const Xapian::Database& index, const std::optional<std::vector<std::int64_t>>& project_ids,
    const std::optional<std::vector<std::int64_t>>& thread_ids) {
  const bool by_project = project_ids && !project_ids->empty();
  const bool by_thread = thread_ids && !thread_ids->empty();
  if (!by_project && !by_thread) return std::nullopt;
  std::vector<std::string> terms;
  if (by_project) {
    add_present_terms(index, index_format::kProjectTermPrefix, &index_format::project_term,
                      *project_ids, terms);
  }
  if (by_thread) {
    add_present_terms(index, index_format::kThreadTermPrefix, &index_format::thread_term,
                      *thread_ids, terms);
  }
  if (terms.empty()) return Xapian::Query::MatchNothing;
  if (terms.size() <= kMostTermsInOr) {
    return Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end());
  }
  auto docs = std::make_shared<std::vector<Xapian::docid>>();
  for (const auto& name : terms) {
    for (auto it = index.postlist_begin(name); it != index.postlist_end(name); ++it) {
      docs->push_back(*it);
    }
  }
  // A document of a listed thread is also in its listed project.
  std::sort(docs->begin(), docs->end());
  docs->erase(std::unique(docs->begin(), docs->end()), docs->end());
  return Xapian::Query((new DocumentSet(std::move(docs)))->release());
}

// ---- sync -----------------------------------------------------------------------------------

enum class SyncOutcome { done, needs_full_build };

// The names the index records, as the last sync of this process left them: reading them back from
// the index costs a lookup per thread, on every sync. They are taken again only while the folder
// and its revision are the ones that sync committed (a build, another writer or a failed sync's
// mark moves them on).
struct RecordedNames {
  fs::path dir;
  std::optional<FileIdentity> folder;
  Xapian::rev revision = 0;
  std::shared_ptr<const index_names::Names> names;
};

Mutex recorded_names_mutex;
std::optional<RecordedNames> recorded_names QM_GUARDED_BY(recorded_names_mutex);

std::shared_ptr<const index_names::Names> names_in_index(const fs::path& dir,
                                                         const Xapian::Database& index) {
  {
    MutexLock lock(recorded_names_mutex);
    if (recorded_names && recorded_names->dir == dir &&
        recorded_names->revision == index.get_revision() &&
        recorded_names->folder == identity_of(dir)) {
      return recorded_names->names;
    }
  }
  return std::make_shared<const index_names::Names>(index_names::read_index_names(index));
}

void record_names(const fs::path& dir, const Xapian::Database& index,
                  std::shared_ptr<const index_names::Names> names) {
  MutexLock lock(recorded_names_mutex);
  recorded_names = RecordedNames{dir, identity_of(dir), index.get_revision(), std::move(names)};
}

void forget_names() {
  MutexLock lock(recorded_names_mutex);
  recorded_names.reset();
}

// The document query for one message, one thread or one project. Most syncs write messages
// alone, so the two group queries are prepared only for a sync that rereads a group.
Result<sql::Statement> prepare_document_query(const sql::Connection& db, std::string_view where) {
  auto st = db.prepare(std::string(index_format::kDocumentColumns) + std::string(where));
  if (!st) return fail("Failed to prepare messages query: " + st.error());
  return std::move(*st);
}

constexpr std::string_view kByMessage = "WHERE m.id = ?1";
// Through the sessions of the group and the index on messages(session_id), not a scan of every
// message; the order does not matter, documents keep their ids.
constexpr std::string_view kByThread = "WHERE s.thread_id = ?1";
constexpr std::string_view kByProject =
    "WHERE m.session_id IN (SELECT s2.id FROM sessions s2 JOIN threads t2 ON s2.thread_id = t2.id "
    "WHERE t2.project_id = ?1)";

// Replaces the documents of every row the statement yields for `id`; calls `seen` with each
// document id written. Answers the number of rows.
template <class Seen>
Result<std::size_t> write_rows(sql::Statement& st, std::int64_t id, Xapian::WritableDatabase& index,
                               Xapian::TermGenerator& generator, Seen&& seen) {
  st.reset();
  if (auto bound = st.bind(1, id); !bound)
    return fail("Failed to iterate messages: " + bound.error());
  std::size_t rows = 0;
  for (;;) {
    auto row = st.step();
    if (!row) return fail("Row error: " + row.error());
    if (!*row) break;
    auto message = index_format::read_stored_message(st.handle());
    if (!message) return fail("Row error: " + message.error());
    seen(index.replace_document(index_format::message_term(message->message_id),
                                index_format::make_document(*message, generator)));
    ++rows;
  }
  st.reset();
  return rows;
}

// Re-reads a whole thread or project; its documents whose rows are gone go.
Status rewrite_group(sql::Statement& st, std::int64_t id, const std::string& group_term,
                     Xapian::WritableDatabase& index, Xapian::TermGenerator& generator,
                     std::vector<Xapian::docid>& rewritten) {
  std::unordered_set<Xapian::docid> stale;
  for (auto it = index.postlist_begin(group_term); it != index.postlist_end(group_term); ++it) {
    stale.insert(*it);
  }
  auto written = write_rows(st, id, index, generator, [&](Xapian::docid docid) {
    stale.erase(docid);
    rewritten.push_back(docid);
  });
  if (!written) return written.failure();
  for (Xapian::docid docid : stale) index.delete_document(docid);
  return {};
}

Result<SyncOutcome> sync_documents(const sql::Connection& db, const fs::path& dir,
                                   const IndexChange& change) {
  // The commit skips its disk syncs where the flusher can make up for them (index_flush.h).
  const bool unflushed = index_flush::unflushed_commits_possible();
  Xapian::WritableDatabase index(dir.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS |
                                                   (unflushed ? Xapian::DB_NO_SYNC : 0));
  if (!is_message_index(index) || marked_stale(index)) return SyncOutcome::needs_full_build;
  // What the searches are told this commit rewrote, so they keep every other document's length.
  const Xapian::rev from_revision = index.get_revision();
  std::vector<Xapian::docid> rewritten;
  // Every change of this sync lands in one commit or not at all: a writer dropped without
  // committing its transaction cancels it (a plain writer would commit what it holds).
  index.begin_transaction();

  // One read snapshot for every query of this sync.
  auto snapshot = sql::Transaction::begin(db);
  if (!snapshot) return snapshot.failure();

  // Most syncs follow a change of messages alone: the rows are compared with the recorded names in
  // place, and read into names of their own only when something differs.
  const std::shared_ptr<const index_names::Names> recorded = names_in_index(dir, index);
  const index_names::Names& before = *recorded;
  auto unchanged = index_names::database_names_equal(db, before);
  if (!unchanged) return fail("Failed to iterate messages: " + unchanged.error());
  std::shared_ptr<const index_names::Names> current = recorded;
  if (!*unchanged) {
    auto read = index_names::read_database_names(db);
    if (!read) return fail("Failed to iterate messages: " + read.error());
    current = std::make_shared<const index_names::Names>(std::move(*read));
  }
  const index_names::Names* now = current.get();

  std::set<std::int64_t> gone_threads(change.thread_ids.begin(), change.thread_ids.end());
  std::set<std::int64_t> gone_projects(change.project_ids.begin(), change.project_ids.end());
  std::set<std::int64_t> reread_threads, reread_projects;
  for (const auto& [id, thread] : before.threads) {
    auto current = now->threads.find(id);
    if (current == now->threads.end()) {
      gone_threads.insert(id);
    } else if (!(current->second == thread)) {
      reread_threads.insert(id);
    }
  }
  for (const auto& [id, name] : before.projects) {
    auto current = now->projects.find(id);
    if (current == now->projects.end()) {
      gone_projects.insert(id);
    } else if (current->second != name) {
      reread_projects.insert(id);
    }
  }
  // A caller's "deleted" thread or project that still exists is brought in step instead.
  for (auto it = gone_threads.begin(); it != gone_threads.end();) {
    if (now->threads.contains(*it)) {
      reread_threads.insert(*it);
      it = gone_threads.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = gone_projects.begin(); it != gone_projects.end();) {
    if (now->projects.contains(*it)) {
      reread_projects.insert(*it);
      it = gone_projects.erase(it);
    } else {
      ++it;
    }
  }

  std::size_t touched = change.message_ids.size();
  for (std::int64_t id : reread_threads)
    touched += index.get_termfreq(index_format::thread_term(id));
  for (std::int64_t id : reread_projects) {
    touched += index.get_termfreq(index_format::project_term(id));
  }
  if (touched > std::max<std::size_t>(kLargestSync, index.get_doccount() / 4)) {
    return SyncOutcome::needs_full_build;
  }

  auto generator = index_format::make_term_generator();

  for (std::int64_t id : gone_threads) index.delete_document(index_format::thread_term(id));
  for (std::int64_t id : gone_projects) index.delete_document(index_format::project_term(id));
  if (!reread_projects.empty()) {
    auto by_project = prepare_document_query(db, kByProject);
    if (!by_project) return by_project.failure();
    for (std::int64_t id : reread_projects) {
      if (auto done = rewrite_group(*by_project, id, index_format::project_term(id), index,
                                    generator, rewritten);
          !done) {
        return done.failure();
      }
    }
  }
  if (!reread_threads.empty()) {
    auto by_thread = prepare_document_query(db, kByThread);
    if (!by_thread) return by_thread.failure();
    for (std::int64_t id : reread_threads) {
      if (reread_projects.contains(now->threads.at(id).project_id)) continue;  // just written
      if (auto done = rewrite_group(*by_thread, id, index_format::thread_term(id), index, generator,
                                    rewritten);
          !done) {
        return done.failure();
      }
    }
  }
  const std::set<std::int64_t> messages(change.message_ids.begin(), change.message_ids.end());
  auto by_message = prepare_document_query(db, kByMessage);
  if (!by_message) return by_message.failure();
  for (std::int64_t id : messages) {
    auto written = write_rows(*by_message, id, index, generator,
                              [&](Xapian::docid docid) { rewritten.push_back(docid); });
    if (!written) return written.failure();
    if (*written == 0) index.delete_document(index_format::message_term(id));
  }

  auto count = index_reader::read_message_count(db);
  if (!count) return count.failure();
  if (!*unchanged) index_names::write_index_names(index, before, *now);
  forget_names();  // until this commit is through
  index.set_metadata(std::string(index_format::kDbMessagesKey), std::to_string(*count));
  try {
    if (!unflushed) {
      index.commit_transaction();  // flushed to the disk before it returns
    } else if (auto committed =
                   index_flush::commit_unflushed(dir, [&] { index.commit_transaction(); });
               !committed) {
      return fail("Failed to commit index: " + committed.error());
    }
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  record_names(dir, index, std::move(current));
  index_reader::note_documents_rewritten(dir, from_revision, index.get_revision(),
                                         std::move(rewritten));
  return SyncOutcome::done;
}

}  // namespace

Status sync_message_index(const OpenCapsule& capsule, const IndexChange& change) {
  const fs::path dir = index_files::index_dir(capsule.db_path);
  if (!index_files::something_at(dir) || index_flush::torn(dir)) {
    return rebuild_fulltext_index(capsule);
  }
  Result<SyncOutcome> synced = SyncOutcome::needs_full_build;
  try {
    synced = sync_documents(capsule.db(), dir, change);
  } catch (const Xapian::DatabaseLockError& e) {
    return fail("Failed to open index: " + e.get_description());
  } catch (const Xapian::Error&) {
    // An index the engine cannot open or write (broken, or not an index at all) is built anew.
    synced = SyncOutcome::needs_full_build;
  } catch (const std::exception& e) {
    return fail(std::string("Failed to commit index: ") + e.what());
  }
  if (!synced) {
    mark_stale(dir);
    return synced.failure();
  }
  if (*synced == SyncOutcome::needs_full_build) return rebuild_fulltext_index(capsule);
  return {};
}

Result<IndexStatus> get_index_status(const OpenCapsule& capsule) {
  try {
    auto reader = index_reader::lease(capsule.db_path);
    auto checked = check_status(reader, capsule);
    if (!checked) return checked.failure();
    return checked->status;
  } catch (const Xapian::Error& e) {
    return fail("Failed to open index: " + e.get_description());
  }
}

Result<std::vector<IndexSearchHit>> search_index(
    const OpenCapsule& capsule, const std::string& query, std::uint64_t limit,
    const std::optional<std::vector<std::int64_t>>& project_ids,
    const std::optional<std::vector<std::int64_t>>& thread_ids) {
  try {
    auto reader = index_reader::lease(capsule.db_path);
    auto checked = check_status(reader, capsule);
    if (!checked) return checked.failure();
    // A missing index is built first, also for a capsule without messages; one out of step is
    // built anew, unless only messages outside every thread keep its count apart.
    const bool build = !checked->index || marked_stale(*checked->index) ||
                       (checked->status.needs_rebuild &&
                        !in_step_with(*checked->index, checked->status.db_messages));
    if (build) {
      reader.drop_index();
      if (auto built = rebuild_fulltext_index(capsule); !built) return built.failure();
      auto reopened = reader.index();
      if (!reopened) return reopened.failure();
      if (*reopened == nullptr) return fail("Failed to open index: the built folder is gone");
      checked->index = *reopened;
    }
    Xapian::Database& index = *checked->index;
    if (!is_message_index(index))
      return fail("Failed to open index: the folder holds no message index");

    Xapian::Query parsed;
    try {
      auto parser = index_format::make_query_parser();
      parsed = parser.parse_query(query);
    } catch (const Xapian::QueryParserError& e) {
      return fail("Failed to parse query: " + e.get_msg());
    }
    if (auto scope = scope_filter(index, project_ids, thread_ids)) {
      parsed = Xapian::Query(Xapian::Query::OP_FILTER, parsed, *scope);
    }

    // Never ask the engine for more hits than the index holds.
    const auto most = std::min<std::uint64_t>(limit, index.get_doccount());
    std::vector<IndexSearchHit> hits;
    if (most == 0) return hits;
    Xapian::MSet found;
    try {
      found = retrieval_match::best_matches(index, reader.match_scratch(), parsed,
                                            static_cast<Xapian::doccount>(most));
    } catch (const Xapian::Error& e) {
      return fail("Search failed: " + e.get_description());
    }
    auto stored = reader.stored_fields(found);
    if (!stored) return stored.failure();
    hits.reserve(found.size());
    auto weight = found.begin();
    for (auto& fields : *stored) {
      hits.push_back(IndexSearchHit{fields.message_id, fields.thread_id, fields.project_id,
                                    std::move(fields.project_name), std::move(fields.thread_title),
                                    std::move(fields.content), std::move(fields.created_at),
                                    static_cast<float>(weight.get_weight())});
      ++weight;
    }
    return hits;
  } catch (const Xapian::Error& e) {
    return fail("Search failed: " + e.get_description());
  }
}

}  // namespace qm
