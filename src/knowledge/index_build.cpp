// The full build of the message index: every message that joins a session, a thread and a
// project, streamed from the database in segments of consecutive message ids. Each segment is
// written into a small database of its own by whichever writer thread is free, the segments are
// merged by the engine's compactor, and the result is flushed and swapped in place of the old
// index.
//
// Small segments are the cheap way to feed the engine: a writer's cost per document grows with
// the postings it holds in memory and with the tables it adds to, while the compactor merges
// finished tables in one sequential pass.

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <xapian.h>

#include "knowledge/index_bounds.h"
#include "knowledge/index_files.h"
#include "knowledge/index_format.h"
#include "knowledge/index_journal.h"
#include "knowledge/index_merge.h"
#include "knowledge/index_names.h"
#include "knowledge/index_reader.h"
#include "knowledge/message_index.h"
#include "platform/file_io.h"
#include "storage/db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Documents per segment: each is written with a single commit (the engine flushes on its own only
// past 10,000), and below about this size the merge's cost outweighs what the writers save.
constexpr std::size_t kDocumentsPerSegment = 2000;
constexpr unsigned kMaxThreads = 8;
constexpr std::int64_t kProgressEvery = 1000;

// One segment: the messages whose ids lie in [first_id, last_id], given the document ids
// first_docid, first_docid + 1, ... in message id order.
struct Segment {
  fs::path path;
  std::int64_t first_id = 0;
  std::int64_t last_id = -1;
  std::size_t expected = 0;
  Xapian::docid first_docid = 1;
  bool writes_metadata = false;
};

struct BuildShared {
  const IndexBuildOptions* options = nullptr;
  // The open capsule's connection serves the calling thread; every other writer thread opens a
  // connection of its own at the path.
  const sql::Connection* db = nullptr;
  fs::path db_path;
  index_names::Names names;
  std::int64_t db_messages = 0;
  std::int64_t journal_seen = 0;
  std::int64_t documents_total = 0;
  std::vector<Segment> segments;
  std::atomic<std::size_t> next_segment{0};
  std::atomic<bool> failed{false};
  std::mutex progress_mutex;
  std::int64_t documents_added = 0;  // guarded by progress_mutex
};

void report_rebuilding(const BuildShared& shared, std::int64_t done) {
  report(shared.options->progress,
         {.task = "index", .phase = "rebuilding", .done = done, .total = shared.documents_total});
}

Status note_document_added(BuildShared& shared) {
  const IndexBuildOptions& options = *shared.options;
  if (!options.on_document && !options.progress) return {};
  std::lock_guard lock(shared.progress_mutex);
  const std::int64_t added = ++shared.documents_added;
  if (added % kProgressEvery == 0) report_rebuilding(shared, added);
  return options.on_document ? options.on_document(added) : Status{};
}

void write_build_metadata(Xapian::WritableDatabase& index, const BuildShared& shared) {
  index.set_metadata(std::string(index_format::kFormatKey),
                     std::string(index_format::kFormatVersion));
  index.set_metadata(std::string(index_format::kDbMessagesKey), std::to_string(shared.db_messages));
  index_names::write_index_names(index, index_names::Names{}, shared.names);
  index_journal::record_seen(index, shared.journal_seen);
}

// Why a writer should stop before its next document, if it should.
std::optional<Status> stop_reason(const BuildShared& shared) {
  if (shared.options->stop_requested && shared.options->stop_requested()) {
    return fail("Index build cancelled");
  }
  if (shared.failed.load(std::memory_order_relaxed)) {
    return fail("cancelled", FailureCode::cancelled);
  }
  return std::nullopt;
}

// Streams the segment's rows, read through `documents` (the document query over an id range),
// into a database of its own. Each failure is its step's text.
Status write_segment(const Segment& segment, BuildShared& shared, sql::Statement& documents,
                     Xapian::TermGenerator& generator) {
  std::unique_ptr<Xapian::WritableDatabase> index;
  try {
    index = std::make_unique<Xapian::WritableDatabase>(
        segment.path.string(),
        Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
  } catch (const Xapian::Error& e) {
    return fail("Failed to create full-text index: " + e.get_description());
  }

  if (segment.expected > 0) {
    documents.reset();
    if (auto bound = documents.bind(1, segment.first_id); !bound) {
      return fail("Failed to iterate messages: " + bound.error());
    }
    if (auto bound = documents.bind(2, segment.last_id); !bound) {
      return fail("Failed to iterate messages: " + bound.error());
    }
    Xapian::docid docid = segment.first_docid;
    std::size_t written = 0;
    for (;;) {
      if (auto stop = stop_reason(shared)) return *stop;
      auto row = documents.step();
      if (!row) {
        return fail((written == 0 ? "Failed to iterate messages: " : "Row error: ") + row.error());
      }
      if (!*row) break;
      auto message = index_format::read_stored_message(documents.handle());
      if (!message) return fail("Row error: " + message.error());
      // The rows changed since the segments were laid out: the document ids would collide.
      if (written == segment.expected) {
        return fail("Failed to iterate messages: the messages changed during the build");
      }
      try {
        index->replace_document(docid++, index_format::make_document(*message, generator));
      } catch (const Xapian::Error& e) {
        return fail("Failed to add document: " + e.get_description());
      }
      ++written;
      if (auto noted = note_document_added(shared); !noted) return noted;
    }
  }

  try {
    if (segment.writes_metadata) write_build_metadata(*index, shared);
    index->commit();
    index->close();
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  return {};
}

// One writer thread: takes the next segment not yet taken until none is left or a writer failed.
// Reads through `db`, or through a connection of its own when none is given.
Status run_writer(BuildShared& shared, const sql::Connection* db) {
  std::optional<sql::Connection> own;
  if (db == nullptr) {
    auto opened = open_runs_db(shared.db_path);
    if (!opened) return opened.failure();
    own.emplace(std::move(*opened));
    // Only reads go through it, beside the worker's connection: its close never copies the log
    // into the file, which might by then be another file put in the capsule's place.
    sqlite3_db_config(own->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db = &*own;
  }
  auto documents =
      db->prepare(std::string(index_format::kDocumentColumns) + "WHERE m.id >= ?1 AND m.id <= ?2 " +
                  std::string(index_format::kAllDocumentsOrder));
  if (!documents) return fail("Failed to prepare messages query: " + documents.error());
  auto generator = index_format::make_term_generator();
  for (;;) {
    const std::size_t taken = shared.next_segment.fetch_add(1);
    if (taken >= shared.segments.size()) return {};
    if (auto written = write_segment(shared.segments[taken], shared, *documents, generator);
        !written) {
      return written;
    }
  }
}

// Nothing a writer throws may leave its thread: it becomes that writer's failure, and the other
// writers stop at their next document.
void run_writer_caught(BuildShared& shared, const sql::Connection* db, Status& result) {
  try {
    result = run_writer(shared, db);
  } catch (const Xapian::Error& e) {
    result = fail("Failed to add document: " + e.get_description());
  } catch (const std::exception& e) {
    result = fail(std::string("Failed to add document: ") + e.what());
  } catch (...) {
    result = fail("Failed to add document: unknown error");
  }
  if (!result) shared.failed.store(true);
}

// Runs `threads` writers (the first on the calling thread, through the capsule's connection); the
// first real failure is the answer. A thread that cannot start fails the build once the writers
// that did start have stopped.
Status write_segments(BuildShared& shared, unsigned threads) {
  std::vector<Status> results(threads);
  std::vector<std::thread> started;
  std::optional<Status> start_failure;
  for (unsigned i = 1; i < threads && !start_failure; ++i) {
    try {
      if (shared.options->before_thread_start) shared.options->before_thread_start(i);
      started.emplace_back(run_writer_caught, std::ref(shared), nullptr, std::ref(results[i]));
    } catch (const std::exception& e) {
      // std::system_error, from a machine out of threads.
      start_failure = fail(std::string("Failed to start the index build's threads: ") + e.what());
      shared.failed.store(true);
    }
  }
  if (start_failure) {
    for (auto& thread : started) thread.join();
    return *start_failure;
  }
  run_writer_caught(shared, shared.db, results[0]);
  for (auto& thread : started) thread.join();
  // A writer stopped because another one failed reports "cancelled": prefer the real cause.
  for (const auto& result : results) {
    if (!result && result.code() != FailureCode::cancelled) return result;
  }
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

// In a child process that a stop kills, so that the stop takes effect within milliseconds; in
// this process where that cannot start, and a stop then waits for the table under way.
Status merge_segments(const BuildShared& shared, const fs::path& output) {
  if (auto stop = stop_reason(shared)) return *stop;
  const IndexBuildOptions& options = *shared.options;
  std::vector<fs::path> segments;
  for (const auto& segment : shared.segments) segments.push_back(segment.path);
  const auto stop = [&shared] { return stop_reason(shared).has_value(); };
  std::optional<Status> merged;
  const auto program = options.merge_program ? options.merge_program : index_merge::find_program();
  if (program) {
    merged = index_merge::merge_in_child(*program, segments, output,
                                         {.stop = stop, .started = options.merge_started});
  }
  if (!merged) merged = index_merge::merge_here(segments, output, stop);
  if (*merged) return {};
  if (merged->code() == FailureCode::cancelled) {
    if (auto stopped = stop_reason(shared)) return *stopped;
    return fail("Index build cancelled");
  }
  return fail("Failed to commit index: " + merged->error());
}

unsigned writer_threads(const IndexBuildOptions& options) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, kMaxThreads);
}

// Lays out the segments over the indexable messages, in message id order, and reads what the
// finished index records about the database.
Status plan_segments(const sql::Connection& db, const fs::path& work, BuildShared& shared) {
  // Read before any row: a change committed after it is applied by the next sync.
  auto journal = index_journal::newest(db);
  if (!journal) return journal.failure();
  shared.journal_seen = *journal;

  auto names = index_names::read_database_names(db);
  if (!names) return fail("Failed to iterate messages: " + names.error());
  shared.names = std::move(*names);

  auto counted = index_reader::read_message_count(db);
  if (!counted) return counted.failure();
  shared.db_messages = *counted;

  auto st = db.prepare(
      "SELECT m.id FROM messages m JOIN sessions s ON m.session_id = s.id "
      "JOIN threads t ON s.thread_id = t.id JOIN projects p ON t.project_id = "
      "p.id ORDER BY m.id");
  if (!st) return fail("Failed to prepare messages query: " + st.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row)
      return fail((ids.empty() ? "Failed to iterate messages: " : "Row error: ") + row.error());
    if (!*row) break;
    auto id = sql::column_i64(st->handle(), 0);
    if (!id) return fail("Row error: " + id.error());
    ids.push_back(*id);
  }
  if (ids.size() > std::numeric_limits<Xapian::docid>::max()) {
    return fail("Failed to add document: more messages than one index holds");
  }
  shared.documents_total = static_cast<std::int64_t>(ids.size());

  const std::size_t count_of_segments =
      std::max<std::size_t>(1, (ids.size() + kDocumentsPerSegment - 1) / kDocumentsPerSegment);
  for (std::size_t k = 0; k < count_of_segments; ++k) {
    const std::size_t begin = k * kDocumentsPerSegment;
    const std::size_t end = std::min(ids.size(), begin + kDocumentsPerSegment);
    Segment segment;
    // A lone segment is the index itself: nothing to merge.
    segment.path =
        count_of_segments == 1 ? work / "index" : work / ("segment-" + std::to_string(k));
    segment.expected = end - begin;
    if (end > begin) {
      segment.first_id = ids[begin];
      segment.last_id = ids[end - 1];
    }
    segment.first_docid = static_cast<Xapian::docid>(begin + 1);
    segment.writes_metadata = k == 0;
    shared.segments.push_back(std::move(segment));
  }
  return {};
}

Status build_into(const fs::path& work, const IndexBuildOptions& options, BuildShared& shared) {
  if (auto planned = plan_segments(*shared.db, work, shared); !planned) return planned;
  const auto threads =
      static_cast<unsigned>(std::min<std::size_t>(writer_threads(options), shared.segments.size()));
  if (auto written = write_segments(shared, threads); !written) return written;
  const fs::path output = work / "index";
  if (shared.segments.size() > 1) {
    if (options.before_merge) options.before_merge();
    if (auto merged = merge_segments(shared, output); !merged) return merged;
    // The segments stay until the work folder is discarded with them.
    if (auto stop = stop_reason(shared)) return *stop;
  }
  const auto stop_asked = [&shared] { return stop_reason(shared).has_value(); };
  if (auto bounded = index_bounds::write_bounds(output, threads, {}, stop_asked); !bounded) {
    if (bounded.code() != FailureCode::cancelled) return bounded;
    if (auto stopped = stop_reason(shared)) return *stopped;
    return fail("Index build cancelled");
  }
  if (auto flushed = index_files::flush_tree(output); !flushed) {
    return fail("Failed to commit index: " + flushed.error());
  }
  if (auto swapped = index_files::swap_into_place(output, index_files::index_dir(shared.db_path));
      !swapped) {
    return fail("Failed to commit index: " + swapped.error());
  }
  index_reader::note_index_replaced();
  report_rebuilding(shared, shared.documents_total);
  return {};
}

// Sets the work folder aside in one step; where that fails, removes it here.
Status discard_work(const fs::path& work, const fs::path& db_path) {
  if (index_files::discard_dir(work, db_path)) return {};
  return index_files::remove_entry(work);
}

}  // namespace

Status build_message_index(const OpenCapsule& capsule, const IndexBuildOptions& options) {
  const fs::path work = index_files::build_dir(capsule.db_path);
  // What an interrupted build left behind: a folder is set aside, anything else at its name goes.
  if (index_files::something_at(work)) {
    const bool folder = fs::is_directory(fs::symlink_status(work));
    const Status cleared =
        folder ? discard_work(work, capsule.db_path) : index_files::remove_entry(work);
    if (!cleared) return fail("Failed to remove existing index dir: " + cleared.error());
  }
  // What earlier builds set aside; a stop leaves the rest for later.
  const auto stop_asked = [&options] { return options.stop_requested && options.stop_requested(); };
  if (auto removed = index_files::remove_discarded(capsule.db_path, stop_asked);
      !removed && removed.code() == FailureCode::cancelled) {
    return fail("Index build cancelled");
  }
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail("Failed to create index dir: " + os_error_text(ec.value()));

  BuildShared shared;
  shared.options = &options;
  shared.db = &capsule.db();
  shared.db_path = capsule.db_path;
  Status built;
  try {
    built = build_into(work, options, shared);
  } catch (const Xapian::Error& e) {
    built = fail("Failed to commit index: " + e.get_description());
  } catch (const std::exception& e) {
    built = fail(std::string("Failed to commit index: ") + e.what());
  }
  // After a swap the old index lies in the work folder with the segments; after a failure, the
  // partial build. Renamed aside at once, removed off the stop's path.
  (void)discard_work(work, capsule.db_path);
  return built;
}

}  // namespace qm
