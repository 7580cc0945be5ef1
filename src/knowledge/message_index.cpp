// The status check, the search and the sync of the message index. The full build is in
// index_build.cpp.

#include "knowledge/message_index.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include <xapian.h>

#include "base/thread_safety.h"
#include "knowledge/index_bounds.h"
#include "knowledge/index_files.h"
#include "knowledge/index_flush.h"
#include "knowledge/index_format.h"
#include "knowledge/index_journal.h"
#include "knowledge/index_names.h"
#include "knowledge/index_reader.h"
#include "knowledge/index_worker.h"
#include "platform/file_io.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A sync that would touch more documents than this (and more than a quarter of the index) is
// done as a full build, which spreads the work over several writers.
constexpr std::size_t kLargestSync = 20000;

bool is_message_index(const Xapian::Database& index) {
  return index.get_metadata(std::string(index_format::kFormatKey)) == index_format::kFormatVersion;
}

bool marked_stale(const Xapian::Database& index) {
  return !index.get_metadata(std::string(index_format::kStaleKey)).empty();
}

// Reads a little of each table a search reads (the document lengths, one document's data and
// terms), so that an index whose files were cut short or scribbled over is found by the status
// and not first by a search. Throws the engine's error.
void probe(const Xapian::Database& index) {
  if (!is_message_index(index))
    throw Xapian::DatabaseCorruptError("the folder holds no message index");
  if (index.get_doccount() == 0) return;
  const Xapian::docid first = *index.postlist_begin("");
  (void)index.get_doclength(first);
  (void)index.get_document(first).get_data();
  auto terms = index.termlist_begin(first);
  if (terms != index.termlist_end(first)) (void)*terms;
}

// A reader at an older revision may find its blocks reused by a writer's later commits; it is
// opened at the latest and read again. Only then is an error taken for a damaged index.
constexpr int kReadAttempts = 3;

// The counts, the journal's staleness and the folder's time, read through the held reader.
struct CheckedStatus {
  IndexStatus status;
  Xapian::Database* index = nullptr;  // the held index, when it can be read
  bool unreadable = false;            // something is at the path that cannot be opened or read
  bool behind = false;                // committed changes the index has not applied
  // The count of messages rows at the last sync, when it kept its messages beside the index.
  std::optional<std::int64_t> recent_db_messages;
};

Result<CheckedStatus> check_status(index_reader::Lease& reader, const OpenCapsule& capsule) {
  CheckedStatus checked;
  auto count = index_reader::read_message_count(capsule.db());
  if (!count) return count.failure();
  checked.status.db_messages = *count;
  auto journal = index_journal::newest(capsule.db());
  if (!journal) return journal.failure();
  const fs::path dir = index_files::index_dir(capsule.db_path);
  auto unreadable = [&] {
    // Not counted and not searched: built anew by the worker, the next search or sync.
    reader.drop_index();
    checked.unreadable = true;
    checked.status.exists = true;
    checked.status.needs_rebuild = true;
    checked.status.last_rebuild_at = index_files::modification_time_text(dir);
    return checked;
  };
  // Cut short by a machine that stopped.
  if (index_files::something_at(dir) && index_flush::torn(dir)) return unreadable();
  if (reader.recent_from_another_file()) return unreadable();
  for (int attempt = 1;; ++attempt) {
    auto index = reader.index();
    if (!index) return unreadable();
    if (*index == nullptr) {
      checked.status.needs_rebuild = checked.status.db_messages > 0;
      checked.behind = checked.status.needs_rebuild;
      return checked;
    }
    try {
      probe(**index);
      // With the messages kept beside it (index_recent.h), the index answers as if it held them.
      const index_recent::RecentDocuments* recent = reader.recent(**index);
      const std::int64_t seen = recent ? recent->seen() : index_journal::seen_by(**index);
      checked.behind = seen != *journal || marked_stale(**index);
      checked.status.pending_changes = seen < *journal ? *journal - seen : (checked.behind ? 1 : 0);
      checked.status.indexed_docs =
          static_cast<std::int64_t>(recent ? recent->documents(**index) : (*index)->get_doccount());
      if (recent) checked.recent_db_messages = recent->db_messages;
    } catch (const Xapian::DatabaseModifiedError&) {
      if (attempt < kReadAttempts) continue;
      return unreadable();
    } catch (const Xapian::Error&) {
      return unreadable();
    }
    checked.status.exists = true;
    checked.status.needs_rebuild =
        checked.behind || checked.status.indexed_docs != checked.status.db_messages;
    checked.status.last_rebuild_at = index_files::modification_time_text(dir);
    checked.index = *index;
    return checked;
  }
}

// Whether the folder holds a message index that opens and reads, through a handle of its own.
bool readable_index(const fs::path& dir) {
  try {
    Xapian::Database index(dir.string(), Xapian::DB_BACKEND_GLASS);
    probe(index);
    return true;
  } catch (const Xapian::Error&) {
    return false;
  }
}

// The count of messages rows the index was last brought in step with equals today's: the
// documents it lacks are messages that join no thread or project, which no build would add.
bool in_step_with(const Xapian::Database& index, std::int64_t db_messages) {
  return is_message_index(index) && index.get_metadata(std::string(index_format::kDbMessagesKey)) ==
                                        std::to_string(db_messages);
}
bool in_step(const CheckedStatus& checked) {
  if (checked.recent_db_messages) return *checked.recent_db_messages == checked.status.db_messages;
  return in_step_with(*checked.index, checked.status.db_messages);
}

bool stop_asked(const OpenCapsule& capsule, const CancelFlag* also_stop) {
  return capsule.cancelled() || (also_stop != nullptr && also_stop->cancelled());
}

// ---- scope filter ---------------------------------------------------------------------------

// Up to this many project terms go to the engine as one OR of terms. The engine joins the terms of
// an OR two at a time, into a chain whose depth grows with their number: past a few hundred,
// every step of the match walks that chain. Longer lists are read here into the set of documents
// they reach, once per query.
constexpr std::size_t kMostTermsInOr = 256;

// The documents of a longer project list, in ascending order, as a boolean filter.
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

// What restricts a search: the documents of listed threads, which the matcher steps through
// itself, or with projects listed, a filter of the engine's (a document in either list passes).
struct SearchScope {
  std::optional<index_scope::ScopeDocuments> threads;
  std::optional<Xapian::Query> filter;
  // The listed threads, for the messages kept beside the index (none: every thread).
  const std::vector<std::int64_t>* thread_ids = nullptr;
};

// The scope of a request's project and thread lists; neither part when neither list restricts.
// A list whose ids the index does not hold passes nothing. Threads go through the held reader's
// map of every document's thread; projects, a few at a time, through their terms.
SearchScope scope_of(index_reader::Lease& reader, const Xapian::Database& index,
                     const std::optional<std::vector<std::int64_t>>& project_ids,
                     const std::optional<std::vector<std::int64_t>>& thread_ids) {
  const bool by_project = project_ids && !project_ids->empty();
  const bool by_thread = thread_ids && !thread_ids->empty();
  SearchScope scope;
  if (by_thread) {
    scope.threads = reader.thread_documents(index).scope(*thread_ids);
    scope.thread_ids = &*thread_ids;
  }
  if (!by_project) return scope;
  std::vector<std::string> terms;
  add_present_terms(index, index_format::kProjectTermPrefix, &index_format::project_term,
                    *project_ids, terms);
  Xapian::Query projects = Xapian::Query::MatchNothing;
  if (terms.size() <= kMostTermsInOr) {
    if (!terms.empty()) projects = Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end());
  } else {
    auto docs = std::make_shared<std::vector<Xapian::docid>>();
    for (const auto& name : terms) {
      for (auto it = index.postlist_begin(name); it != index.postlist_end(name); ++it) {
        docs->push_back(*it);
      }
    }
    std::sort(docs->begin(), docs->end());
    projects = Xapian::Query((new DocumentSet(std::move(docs)))->release());
  }
  scope.filter = scope.threads
                     ? Xapian::Query(Xapian::Query::OP_OR, projects, scope.threads->query())
                     : projects;
  scope.threads.reset();
  scope.thread_ids = nullptr;
  return scope;
}

// ---- sync -----------------------------------------------------------------------------------

struct SyncOutcome {
  bool needs_full_build = false;
  std::int64_t journal_seen = 0;  // the journal entry the index has applied up to
};
constexpr SyncOutcome kNeedsFullBuild{true, 0};

// How often a catch-up reports its progress, in messages.
constexpr std::size_t kReportEvery = 256;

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

// The names kept from the last sync, while they are still of this folder and revision; none
// otherwise (nothing is read).
std::shared_ptr<const index_names::Names> kept_names(const fs::path& dir,
                                                     const Xapian::Database& index) {
  MutexLock lock(recorded_names_mutex);
  if (recorded_names && recorded_names->dir == dir &&
      recorded_names->revision == index.get_revision() &&
      recorded_names->folder == identity_of(dir)) {
    return recorded_names->names;
  }
  return nullptr;
}

std::shared_ptr<const index_names::Names> names_in_index(const fs::path& dir,
                                                         const Xapian::Database& index) {
  if (auto kept = kept_names(dir, index)) return kept;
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

// Calls `each` with every row the statement yields for `id`; answers the number of rows.
template <class Each>
Result<std::size_t> for_each_row(sql::Statement& st, std::int64_t id, Each&& each) {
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
    each(*message);
    ++rows;
  }
  st.reset();
  return rows;
}

// Replaces the documents of every row the statement yields for `id`; calls `seen` with each
// document id written and its thread. Answers the number of rows.
template <class Seen>
Result<std::size_t> write_rows(sql::Statement& st, std::int64_t id, Xapian::WritableDatabase& index,
                               Xapian::TermGenerator& generator, Seen&& seen) {
  return for_each_row(st, id, [&](const index_format::StoredMessage& message) {
    seen(index.replace_document(index_format::message_term(message.message_id),
                                index_format::make_document(message, generator)),
         message.thread_id);
  });
}

// What a sync wrote, for the held reader: the documents rewritten (their lengths) and, in the
// order made, each document written into a thread or deleted.
struct SyncWrites {
  std::vector<Xapian::docid> rewritten;
  std::vector<index_scope::DocumentThread> threads;

  void wrote(Xapian::docid docid, std::int64_t thread_id) {
    rewritten.push_back(docid);
    threads.push_back({docid, thread_id});
  }
  void deleted(Xapian::WritableDatabase& index, Xapian::docid docid) {
    index.delete_document(docid);
    threads.push_back({docid, std::nullopt});
  }
  // Deletes every document indexed by `term`.
  void deleted_all(Xapian::WritableDatabase& index, const std::string& term) {
    std::vector<Xapian::docid> documents;
    for (auto it = index.postlist_begin(term); it != index.postlist_end(term); ++it) {
      documents.push_back(*it);
    }
    for (Xapian::docid docid : documents) deleted(index, docid);
  }
};

// Re-reads a whole thread or project; its documents whose rows are gone go.
Status rewrite_group(sql::Statement& st, std::int64_t id, const std::string& group_term,
                     Xapian::WritableDatabase& index, Xapian::TermGenerator& generator,
                     SyncWrites& writes) {
  std::unordered_set<Xapian::docid> stale;
  for (auto it = index.postlist_begin(group_term); it != index.postlist_end(group_term); ++it) {
    stale.insert(*it);
  }
  auto written =
      write_rows(st, id, index, generator, [&](Xapian::docid docid, std::int64_t thread_id) {
        stale.erase(docid);
        writes.wrote(docid, thread_id);
      });
  if (!written) return written.failure();
  for (Xapian::docid docid : stale) writes.deleted(index, docid);
  return {};
}

// What a sync is given: the capsule (its connection, progress sink and cancel flag), a caller's
// change beside the journal's, and whether it reports "catching_up" progress.
struct SyncRequest {
  const OpenCapsule& capsule;
  IndexChange change;
  const CancelFlag* also_stop = nullptr;
  bool reports = false;
};

// Groups a sync drops or writes again beyond the messages it applies.
struct GroupChanges {
  std::set<std::int64_t> gone_threads, gone_projects;
  std::set<std::int64_t> reread_threads, reread_projects;
};

// The names recorded before a sync and as they are now; without a comparison, the ones kept
// from the last sync that compared, if any.
struct NameComparison {
  std::shared_ptr<const index_names::Names> recorded, current;
  bool unchanged = true;
};

// Threads and projects whose recorded names are gone from the database or differ. A thread or
// project the change named as gone that still exists is brought in step instead.
void sort_group_changes(const index_names::Names& before, const index_names::Names& now,
                        GroupChanges& groups) {
  for (const auto& [id, thread] : before.threads) {
    auto found = now.threads.find(id);
    if (found == now.threads.end()) {
      groups.gone_threads.insert(id);
    } else if (!(found->second == thread)) {
      groups.reread_threads.insert(id);
    }
  }
  for (const auto& [id, name] : before.projects) {
    auto found = now.projects.find(id);
    if (found == now.projects.end()) {
      groups.gone_projects.insert(id);
    } else if (found->second != name) {
      groups.reread_projects.insert(id);
    }
  }
  std::erase_if(groups.gone_threads, [&](std::int64_t id) {
    if (!now.threads.contains(id)) return false;
    groups.reread_threads.insert(id);
    return true;
  });
  std::erase_if(groups.gone_projects, [&](std::int64_t id) {
    if (!now.projects.contains(id)) return false;
    groups.reread_projects.insert(id);
    return true;
  });
}

// Most syncs follow a change of messages alone, which changes no name: a name changes only with
// a journal entry of its thread or project (a rename, a move, a delete), or a caller's list. An
// index from before the journal cannot tell, so its names are compared every time.
Result<NameComparison> compare_names(const sql::Connection& db, const fs::path& dir,
                                     const Xapian::Database& index, bool names_may_differ,
                                     GroupChanges& groups) {
  NameComparison names;
  if (!names_may_differ) {
    names.current = kept_names(dir, index);
    return names;
  }
  // The rows are compared with the recorded names in place, and read into names of their own
  // only when something differs.
  names.recorded = names_in_index(dir, index);
  auto equal = index_names::database_names_equal(db, *names.recorded);
  if (!equal) return fail("Failed to iterate messages: " + equal.error());
  names.unchanged = *equal;
  names.current = names.recorded;
  if (!names.unchanged) {
    auto read = index_names::read_database_names(db);
    if (!read) return fail("Failed to iterate messages: " + read.error());
    names.current = std::make_shared<const index_names::Names>(std::move(*read));
  }
  sort_group_changes(*names.recorded, *names.current, groups);
  return names;
}

// The documents the sync would write again.
std::size_t documents_touched(const Xapian::Database& index, const IndexChange& change,
                              const GroupChanges& groups) {
  std::size_t touched = change.message_ids.size();
  for (std::int64_t id : groups.reread_threads)
    touched += index.get_termfreq(index_format::thread_term(id));
  for (std::int64_t id : groups.reread_projects)
    touched += index.get_termfreq(index_format::project_term(id));
  return touched;
}

// Drops the gone groups' documents and writes those of the renamed or moved ones again.
Status write_groups(const sql::Connection& db, Xapian::WritableDatabase& index,
                    Xapian::TermGenerator& generator, const GroupChanges& groups,
                    const index_names::Names* current, SyncWrites& writes) {
  for (std::int64_t id : groups.gone_threads)
    writes.deleted_all(index, index_format::thread_term(id));
  for (std::int64_t id : groups.gone_projects)
    writes.deleted_all(index, index_format::project_term(id));
  if (!groups.reread_projects.empty()) {
    auto by_project = prepare_document_query(db, kByProject);
    if (!by_project) return by_project.failure();
    for (std::int64_t id : groups.reread_projects) {
      if (auto done = rewrite_group(*by_project, id, index_format::project_term(id), index,
                                    generator, writes);
          !done) {
        return done;
      }
    }
  }
  if (!groups.reread_threads.empty()) {
    auto by_thread = prepare_document_query(db, kByThread);
    if (!by_thread) return by_thread.failure();
    for (std::int64_t id : groups.reread_threads) {
      // Just written with its project.
      if (groups.reread_projects.contains(current->threads.at(id).project_id)) continue;
      if (auto done = rewrite_group(*by_thread, id, index_format::thread_term(id), index, generator,
                                    writes);
          !done) {
        return done;
      }
    }
  }
  return {};
}

// Writes each message of the change again (a row that is gone drops its document), reporting
// progress when asked. Stopped, the writer goes without its commit: the index stays as it was.
Status write_messages(const SyncRequest& request, const std::set<std::int64_t>& messages,
                      Xapian::WritableDatabase& index, Xapian::TermGenerator& generator,
                      SyncWrites& writes) {
  auto by_message = prepare_document_query(request.capsule.db(), kByMessage);
  if (!by_message) return by_message.failure();
  const auto total = static_cast<std::int64_t>(messages.size());
  std::int64_t done = 0;
  for (std::int64_t id : messages) {
    if (stop_asked(request.capsule, request.also_stop)) {
      return fail("Index sync stopped", FailureCode::cancelled);
    }
    if (request.reports && done % kReportEvery == 0) {
      report(request.capsule.progress, {"index", "catching_up", done, total});
    }
    ++done;
    auto written = write_rows(
        *by_message, id, index, generator,
        [&](Xapian::docid docid, std::int64_t thread_id) { writes.wrote(docid, thread_id); });
    if (!written) return written.failure();
    if (*written == 0) writes.deleted_all(index, index_format::message_term(id));
  }
  return {};
}

// Commits the transaction, flushed to the disk before it returns unless the flusher makes up for
// it (index_flush.h).
Status commit_sync(Xapian::WritableDatabase& index, const fs::path& dir, bool unflushed) {
  try {
    if (!unflushed) {
      index.commit_transaction();
    } else if (auto committed =
                   index_flush::commit_unflushed(dir, [&] { index.commit_transaction(); });
               !committed) {
      return fail("Failed to commit index: " + committed.error());
    }
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  return {};
}

Result<SyncOutcome> sync_documents(const SyncRequest& request, const fs::path& dir) {
  const sql::Connection& db = request.capsule.db();
  IndexChange change = request.change;
  // The commit skips its disk syncs where the flusher can make up for them (index_flush.h).
  const bool unflushed = index_flush::unflushed_commits_possible();
  Xapian::WritableDatabase index(dir.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS |
                                                   (unflushed ? Xapian::DB_NO_SYNC : 0));
  if (!is_message_index(index) || marked_stale(index)) return kNeedsFullBuild;
  // What the searches are told this commit rewrote, so they keep every other document's length.
  const Xapian::rev from_revision = index.get_revision();
  SyncWrites writes;
  // Every change of this sync lands in one commit or not at all: a writer dropped without
  // committing its transaction cancels it (a plain writer would commit what it holds).
  index.begin_transaction();

  // One read snapshot for every query of this sync.
  auto snapshot = sql::Transaction::begin(db);
  if (!snapshot) return snapshot.failure();

  // Every change committed up to this snapshot, as the journal names it.
  const std::int64_t seen = index_journal::seen_by(index);
  auto newest = index_journal::newest(db);
  if (!newest) return newest.failure();
  // A journal behind the index is not the one it followed (the file was replaced).
  if (*newest < seen) return kNeedsFullBuild;
  const std::size_t largest = std::max<std::size_t>(kLargestSync, index.get_doccount() / 4);
  if (static_cast<std::uint64_t>(*newest - seen) > largest) return kNeedsFullBuild;
  if (auto read = index_journal::read_after(db, seen, *newest, change); !read) {
    return read.failure();
  }

  GroupChanges groups;
  groups.gone_threads.insert(change.thread_ids.begin(), change.thread_ids.end());
  groups.gone_projects.insert(change.project_ids.begin(), change.project_ids.end());
  const bool names_may_differ =
      seen == 0 || !change.thread_ids.empty() || !change.project_ids.empty();
  auto names = compare_names(db, dir, index, names_may_differ, groups);
  if (!names) return names.failure();

  const std::size_t touched = documents_touched(index, change, groups);
  if (touched > largest) return kNeedsFullBuild;
  // Nothing to write: the index already holds every committed change.
  if (names->unchanged && seen == *newest && touched == 0 && groups.gone_threads.empty() &&
      groups.gone_projects.empty()) {
    return SyncOutcome{false, seen};
  }

  auto generator = index_format::make_term_generator();
  if (auto written = write_groups(db, index, generator, groups, names->current.get(), writes);
      !written) {
    return written.failure();
  }
  const std::set<std::int64_t> messages(change.message_ids.begin(), change.message_ids.end());
  if (auto written = write_messages(request, messages, index, generator, writes); !written) {
    return written.failure();
  }

  index_bounds::keep_bounds(index, writes.rewritten);
  auto count = index_reader::read_message_count(db);
  if (!count) return count.failure();
  if (!names->unchanged) index_names::write_index_names(index, *names->recorded, *names->current);
  forget_names();  // until this commit is through
  index.set_metadata(std::string(index_format::kDbMessagesKey), std::to_string(*count));
  index_journal::record_seen(index, *newest);
  if (auto committed = commit_sync(index, dir, unflushed); !committed) return committed.failure();
  if (names->current) record_names(dir, index, std::move(names->current));
  index_reader::note_documents_rewritten(dir, from_revision, index.get_revision(),
                                         std::move(writes.rewritten), std::move(writes.threads));
  const auto total = static_cast<std::int64_t>(messages.size());
  if (request.reports) report(request.capsule.progress, {"index", "catching_up", total, total});
  return SyncOutcome{false, *newest};
}

// A sync of a few changed messages keeps them beside the held index (index_recent.h). When it
// cannot, the sync writes them to the index with every message kept so far, or builds the index
// anew when the index followed another file than the one at the path.
enum class Keeping { kept, write, build };
Result<Keeping> keep_recent(const SyncRequest& request) {
  const sql::Connection& db = request.capsule.db();
  auto reader = index_reader::lease(request.capsule.db_path);
  if (reader.recent_from_another_file()) return Keeping::build;
  if (reader.recent_written_wanted()) return Keeping::write;
  auto held = reader.index();
  if (!held || *held == nullptr) return Keeping::write;
  const Xapian::Database& index = **held;
  if (!is_message_index(index) || marked_stale(index) || !index_bounds::layout_of(index))
    return Keeping::write;
  // An index from before the journal compares its names at each sync.
  const std::int64_t seen = index_journal::seen_by(index);
  if (seen == 0) return Keeping::write;
  index_recent::RecentDocuments* kept = reader.recent(index);
  const std::int64_t from = kept ? kept->seen() : seen;

  auto snapshot = sql::Transaction::begin(db);
  if (!snapshot) return snapshot.failure();
  auto newest = index_journal::newest(db);
  if (!newest) return newest.failure();
  if (*newest < from) {  // not the journal they followed
    reader.drop_recent();
    return Keeping::write;
  }
  // The journal keeps every entry since the index's own until it takes them in.
  if (*newest - seen > index_recent::kMostEntriesKept) return Keeping::write;
  IndexChange change = request.change;
  if (auto read = index_journal::read_after(db, from, *newest, change); !read) {
    return read.failure();
  }
  // A group's change rewrites its documents' names.
  if (!change.thread_ids.empty() || !change.project_ids.empty()) return Keeping::write;
  const std::set<std::int64_t> messages(change.message_ids.begin(), change.message_ids.end());
  if ((kept ? kept->messages() : 0) + messages.size() > index_recent::kMostKept)
    return Keeping::write;
  if (messages.empty() && from == *newest) return Keeping::kept;

  auto by_message = prepare_document_query(db, kByMessage);
  if (!by_message) return by_message.failure();
  auto generator = index_format::make_term_generator();
  std::vector<std::pair<std::int64_t, std::optional<index_recent::RecentDocument>>> documents;
  for (std::int64_t id : messages) {
    if (stop_asked(request.capsule, request.also_stop)) {
      return fail("Index sync stopped", FailureCode::cancelled);
    }
    std::optional<index_recent::RecentDocument> document;
    auto read = for_each_row(*by_message, id, [&](const index_format::StoredMessage& message) {
      document = index_recent::recent_document(message, generator);
    });
    if (!read) return read.failure();
    documents.emplace_back(id, std::move(document));
  }
  auto count = index_reader::read_message_count(db);
  if (!count) return count.failure();

  index_recent::RecentDocuments& recent = reader.keep_recent(index, seen);
  try {
    for (auto& [id, document] : documents) recent.put(id, std::move(document), index);
  } catch (...) {
    // Half counted: let them all go (the journal still holds them).
    reader.drop_recent();
    throw;
  }
  recent.set_seen(*newest);
  recent.db_messages = *count;
  return Keeping::kept;
}

Status sync_in_step(const SyncRequest& request) {
  const fs::path dir = index_files::index_dir(request.capsule.db_path);
  if (!index_files::something_at(dir) || index_flush::torn(dir)) {
    return build_whole_index(request.capsule, request.also_stop);
  }
  Result<SyncOutcome> synced = kNeedsFullBuild;
  try {
    Result<Keeping> keeping = Keeping::write;
    try {
      keeping = keep_recent(request);
    } catch (const Xapian::Error&) {
      // The held index could not be read: the sync writes instead, and meets what it meets.
    }
    if (!keeping) return keeping.failure();
    if (*keeping == Keeping::kept) return {};
    if (*keeping == Keeping::write) synced = sync_documents(request, dir);
  } catch (const Xapian::DatabaseLockError& e) {
    return fail("Failed to open index: " + e.get_description());
  } catch (const Xapian::Error&) {
    // An index the engine cannot open or write (broken, or not an index at all) is built anew.
    synced = kNeedsFullBuild;
  } catch (const std::exception& e) {
    return fail(std::string("Failed to commit index: ") + e.what());
  }
  // A failed sync committed nothing: the journal's entries stay unapplied for the next one.
  if (!synced) return synced.failure();
  if (synced->needs_full_build) {
    if (auto built = build_whole_index(request.capsule, request.also_stop); !built) return built;
  } else {
    index_journal::forget_applied(request.capsule.db(), synced->journal_seen);
  }
  // The index now holds every message kept beside it.
  index_reader::lease(request.capsule.db_path).drop_recent();
  return {};
}

}  // namespace

Status sync_message_index(const OpenCapsule& capsule, const IndexChange& change) {
  return sync_in_step(SyncRequest{capsule, change});
}

Status write_kept_messages(const OpenCapsule& capsule, const CancelFlag* also_stop) {
  {
    auto reader = index_reader::lease(capsule.db_path);
    if (!reader.holds_recent()) return {};
    reader.want_recent_written();
  }
  return sync_in_step(SyncRequest{capsule, {}, also_stop});
}

Status catch_up_message_index(const OpenCapsule& capsule, const CancelFlag* also_stop) {
  const fs::path dir = index_files::index_dir(capsule.db_path);
  // A folder that opens but cannot be read is built anew; a sync might never touch its damage.
  if (index_files::something_at(dir) && !index_flush::torn(dir) && !readable_index(dir)) {
    return build_whole_index(capsule, also_stop);
  }
  return sync_in_step(SyncRequest{capsule, {}, also_stop, /*reports=*/true});
}

Status build_whole_index(const OpenCapsule& capsule, const CancelFlag* also_stop) {
  auto counted = index_reader::read_message_count(capsule.db());
  const std::int64_t total = counted ? *counted : 0;
  // Entries before this one are in the build (it reads the journal again before any row).
  auto journal = index_journal::newest(capsule.db());
  constexpr std::int64_t kReportEveryDocument = 1000;
  IndexBuildOptions options;
  options.stop_requested = [&] { return stop_asked(capsule, also_stop); };
  options.on_document = [&](std::int64_t added) -> Status {
    if (added % kReportEveryDocument == 0) {
      report(capsule.progress, {"index", "rebuilding", added, total});
    }
    return {};
  };
  report(capsule.progress, {"index", "rebuilding", 0, total});
  if (auto built = build_message_index(capsule, options); !built) {
    // Stopped by the asker or by the program's exit: the rebuild's own text.
    if (stop_asked(capsule, also_stop)) {
      return fail(std::string(kRebuildCancelledText), FailureCode::cancelled);
    }
    return built;
  }
  if (journal) index_journal::forget_applied(capsule.db(), *journal);
  report(capsule.progress, {"index", "rebuilding", total, total});
  return {};
}

void index_follows_commit(const OpenCapsule& capsule) {
  if (auto* worker = index_worker_of(capsule)) {
    worker->rows_committed();
    return;
  }
  (void)sync_message_index(capsule, {});
}

Status rebuild_fulltext_index(const OpenCapsule& capsule) {
  if (auto* worker = index_worker_of(capsule)) return worker->rebuild(capsule.cancel);
  if (capsule.cancelled()) return fail(std::string(kRebuildCancelledText), FailureCode::cancelled);
  return build_whole_index(capsule);
}

Result<IndexStatus> get_index_status(const OpenCapsule& capsule) {
  try {
    auto reader = index_reader::lease(capsule.db_path);
    auto checked = check_status(reader, capsule);
    if (!checked) return checked.failure();
    IndexStatus status = checked->status;
    if (auto* worker = index_worker_of(capsule)) {
      // An index left behind by a failed sync is tried again.
      if (checked->behind || checked->unreadable) worker->rows_committed();
      const auto activity = worker->activity();
      status.catching_up = activity.catching_up;
      status.rebuilding = activity.rebuilding;
    }
    return status;
  } catch (const Xapian::Error& e) {
    return fail("Failed to open index: " + e.get_description());
  }
}

namespace {

// How long a search waits for the worker to bring the index in step before it answers from the
// index as it stands (saying so): a change or two takes milliseconds, an import's catch-up longer.
constexpr std::chrono::milliseconds kSearchWaitsForIndex{1000};

Status catch_up_unleased(const OpenCapsule& capsule, bool had_index, bool build) {
  if (auto* worker = index_worker_of(capsule)) {
    if (build) {
      worker->rebuild_soon();
    } else {
      worker->rows_committed();
    }
    if (!worker->wait_until_caught_up(kSearchWaitsForIndex)) return {};
    const auto activity = worker->activity();
    if (activity.last_failure && (build || !had_index)) return fail(*activity.last_failure);
    return {};
  }
  if (build) {
    index_reader::lease(capsule.db_path).drop_index();
    return build_whole_index(capsule);
  }
  (void)sync_message_index(capsule, {});
  return {};
}

// Brings a stale, missing or unreadable index in step before a search reads it: through the
// worker, waited for a while; without one, here (a failed build ends the search, a failed sync
// leaves the answer flagged). The search's lease is let go meanwhile (the syncs take the reader)
// and taken again.
Status catch_up_for_search(index_reader::Lease& reader, const OpenCapsule& capsule,
                           const CheckedStatus& checked, bool build) {
  const bool had_index = checked.index != nullptr;
  reader.release();
  Status caught = catch_up_unleased(capsule, had_index, build);
  reader = index_reader::lease(capsule.db_path);
  return caught;
}

// The search itself on the held index, with the messages kept beside it when given (only for a
// query best_matches answers so). Throws the engine's errors.
Result<std::vector<IndexSearchHit>> search_held(index_reader::Lease& reader,
                                                Xapian::Database& index, const Xapian::Query& query,
                                                std::uint64_t limit, const SearchScope& scope,
                                                const index_recent::RecentDocuments* recent) {
  // Never ask the engine for more hits than the index holds.
  const auto most =
      std::min<std::uint64_t>(limit, recent ? recent->documents(index) : index.get_doccount());
  std::vector<IndexSearchHit> hits;
  if (most == 0) return hits;
  const Xapian::Query scoped =
      scope.filter ? Xapian::Query(Xapian::Query::OP_FILTER, query, *scope.filter) : query;
  // The kept messages' threads that the scope lists: a list of 100,000 ids is read once, each id
  // looked up only when a bit of the kept threads' own says it may be one of them.
  std::optional<std::unordered_set<std::int64_t>> kept_in_scope;
  if (recent && !recent->empty() && scope.thread_ids) {
    constexpr int kBitsShift = 64 - 12;  // 4,096 bits
    const auto bit_of = [](std::int64_t thread) {
      return (static_cast<std::uint64_t>(thread) * 0x9E3779B97F4A7C15ull) >> kBitsShift;
    };
    std::vector<std::uint64_t> maybe((std::size_t{1} << (64 - kBitsShift)) / 64);
    std::unordered_set<std::int64_t> kept_threads;
    for (const auto& [id, document] : recent->kept()) {
      kept_threads.insert(document.stored.thread_id);
      const std::uint64_t bit = bit_of(document.stored.thread_id);
      maybe[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    kept_in_scope.emplace();
    for (std::int64_t thread : *scope.thread_ids) {
      const std::uint64_t bit = bit_of(thread);
      if ((maybe[bit / 64] >> (bit % 64) & 1) != 0 && kept_threads.contains(thread))
        kept_in_scope->insert(thread);
    }
  }
  const std::vector<retrieval_match::Ranked> found = retrieval_match::best_matches(
      index, reader.match_scratch(), scoped, static_cast<Xapian::doccount>(most),
      scope.threads ? &*scope.threads : nullptr, &reader.helpers(),
      retrieval_match::kLeastPostingsShared, {recent, kept_in_scope ? &*kept_in_scope : nullptr});
  // The index's documents are read from it; the kept ones are at hand.
  std::vector<retrieval_match::Ranked> in_index;
  for (const auto& one : found) {
    if (!recent || !retrieval_match::recent_document_of(index, *recent, one.document))
      in_index.push_back(one);
  }
  auto stored = reader.stored_fields(in_index);
  if (!stored) return stored.failure();
  hits.reserve(found.size());
  auto from_index = stored->begin();
  for (const auto& one : found) {
    const index_recent::RecentDocument* kept =
        recent ? retrieval_match::recent_document_of(index, *recent, one.document) : nullptr;
    index_format::StoredMessage fields = kept ? kept->stored : std::move(*from_index++);
    hits.push_back(IndexSearchHit{fields.message_id, fields.thread_id, fields.project_id,
                                  std::move(fields.project_name), std::move(fields.thread_title),
                                  std::move(fields.content), std::move(fields.created_at),
                                  static_cast<float>(one.weight)});
  }
  return hits;
}

}  // namespace

Result<IndexSearchAnswer> search_index(const OpenCapsule& capsule, const std::string& query,
                                       std::uint64_t limit,
                                       const std::optional<std::vector<std::int64_t>>& project_ids,
                                       const std::optional<std::vector<std::int64_t>>& thread_ids) {
  try {
    Xapian::Query parsed;
    std::optional<std::string> unparsed;
    try {
      auto parser = index_format::make_query_parser();
      parsed = parser.parse_query(query);
    } catch (const Xapian::QueryParserError& e) {
      unparsed = "Failed to parse query: " + e.get_msg();
    }
    // Messages kept beside the index (index_recent.h) are weighed by a query of plain terms; any
    // other has them written into the index first.
    const bool weighs_recent = !unparsed && !(project_ids && !project_ids->empty()) &&
                               retrieval_match::answers_with_recent(parsed);

    auto reader = index_reader::lease(capsule.db_path);
    auto checked = check_status(reader, capsule);
    if (!checked) return checked.failure();
    // A missing index is built first, also for a capsule without messages; an unreadable one is
    // built anew; one that lacks committed changes takes them. One whose count alone differs,
    // unless messages outside every thread keep it apart, is built anew too (an index from
    // before the journal may have missed a change).
    const bool build = !checked->index || marked_stale(*checked->index) ||
                       (!checked->behind && checked->status.needs_rebuild && !in_step(*checked));
    const index_recent::RecentDocuments* kept =
        checked->index ? reader.recent(*checked->index) : nullptr;
    const bool write_recent = !weighs_recent && kept && !kept->empty();
    if (write_recent) reader.want_recent_written();
    if (build || checked->behind || write_recent) {
      if (auto caught = catch_up_for_search(reader, capsule, *checked, build); !caught) {
        return caught.failure();
      }
      checked = check_status(reader, capsule);
      if (!checked) return checked.failure();
    }
    IndexSearchAnswer answer;
    answer.index_catching_up = checked->behind || checked->unreadable;
    // Still missing or unreadable: the worker is building it.
    if (!checked->index) return answer;

    if (unparsed) return fail(std::move(*unparsed));

    bool built_anew = false;
    for (int attempt = 1;; ++attempt) {
      Xapian::Database& index = *checked->index;
      const Xapian::rev revision = index.get_revision();
      std::string failure;
      try {
        const SearchScope scope = scope_of(reader, index, project_ids, thread_ids);
        const index_recent::RecentDocuments* recent = reader.recent(index);
        // Not yet written by a worker that took too long, or let go by a reading of another
        // revision (the next sync takes them again): the index's answer, flagged.
        if (recent && !weighs_recent && !recent->empty()) {
          answer.index_catching_up = true;
          recent = nullptr;
        }
        if (!recent && checked->recent_db_messages) answer.index_catching_up = true;
        auto hits = search_held(reader, index, parsed, limit, scope, recent);
        if (hits) {
          answer.hits = std::move(*hits);
          return answer;
        }
        failure = hits.error();
      } catch (const Xapian::Error& e) {
        failure = "Search failed: " + e.get_description();
      }
      // A writer's commits may have reused the blocks this revision read: read the latest.
      auto reopened = reader.index();
      if (reopened && *reopened != nullptr && (*reopened)->get_revision() != revision &&
          attempt < kReadAttempts) {
        checked->index = *reopened;
        continue;
      }
      // Unreadable at its latest revision: built anew, once.
      if (built_anew) return fail(failure);
      built_anew = true;
      reader.drop_index();
      if (auto caught = catch_up_for_search(reader, capsule, *checked, /*build=*/true); !caught) {
        return caught.failure();
      }
      checked = check_status(reader, capsule);
      if (!checked) return checked.failure();
      answer.index_catching_up = checked->behind || checked->unreadable;
      if (!checked->index) return answer;
    }
  } catch (const Xapian::Error& e) {
    return fail("Search failed: " + e.get_description());
  }
}

}  // namespace qm
