// The full build of the message index: every message that joins a session, a thread and a
// project, streamed from the database into one or more writers (one per shard of the message id
// range), merged by the engine's compactor, flushed, and swapped in place of the old index.

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xapian.h>

#include "knowledge/index_files.h"
#include "knowledge/index_format.h"
#include "knowledge/index_journal.h"
#include "knowledge/index_names.h"
#include "knowledge/index_reader.h"
#include "knowledge/message_index.h"
#include "platform/file_io.h"
#include "storage/db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Below this many documents a shard is not worth its own writer and merge.
constexpr std::size_t kMinDocumentsPerShard = 8000;
constexpr unsigned kMaxThreads = 8;
// Documents a writer holds in memory before it writes them out (no disk flush: the finished
// index is flushed once before it is swapped in).
constexpr std::size_t kCommitEvery = 2000;

// One shard: the messages whose ids lie in [first_id, last_id], given the document ids
// first_docid, first_docid + 1, ... in message id order.
struct Shard {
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
  std::atomic<bool> failed{false};
  std::mutex progress_mutex;
  std::int64_t documents_added = 0;
};

Status report_progress(BuildShared& shared) {
  if (!shared.options->on_document) return {};
  std::lock_guard lock(shared.progress_mutex);
  return shared.options->on_document(++shared.documents_added);
}

void write_build_metadata(Xapian::WritableDatabase& index, const BuildShared& shared) {
  index.set_metadata(std::string(index_format::kFormatKey),
                     std::string(index_format::kFormatVersion));
  index.set_metadata(std::string(index_format::kDbMessagesKey), std::to_string(shared.db_messages));
  index_names::write_index_names(index, index_names::Names{}, shared.names);
  index_journal::record_seen(index, shared.journal_seen);
}

// Streams the shard's rows into its own writer, read through `db`, or through a connection of its
// own when none is given. Each failure is its step's text.
Status write_shard(const Shard& shard, BuildShared& shared, const sql::Connection* db) {
  std::unique_ptr<Xapian::WritableDatabase> index;
  try {
    index = std::make_unique<Xapian::WritableDatabase>(
        shard.path.string(),
        Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
  } catch (const Xapian::Error& e) {
    return fail("Failed to create full-text index: " + e.get_description());
  }

  if (shard.expected > 0) {
    std::optional<sql::Connection> own;
    if (db == nullptr) {
      auto opened = open_runs_db(shared.db_path);
      if (!opened) return opened.failure();
      own.emplace(std::move(*opened));
      db = &*own;
    }
    auto st = db->prepare(std::string(index_format::kDocumentColumns) +
                          "WHERE m.id >= ?1 AND m.id <= ?2 " +
                          std::string(index_format::kAllDocumentsOrder));
    if (!st) return fail("Failed to prepare messages query: " + st.error());
    if (auto bound = st->bind(1, shard.first_id); !bound) {
      return fail("Failed to iterate messages: " + bound.error());
    }
    if (auto bound = st->bind(2, shard.last_id); !bound) {
      return fail("Failed to iterate messages: " + bound.error());
    }
    auto generator = index_format::make_term_generator();
    Xapian::docid docid = shard.first_docid;
    std::size_t written = 0;
    for (;;) {
      if (shared.failed.load(std::memory_order_relaxed)) {
        return fail("cancelled", FailureCode::cancelled);
      }
      auto row = st->step();
      if (!row) {
        return fail((written == 0 ? "Failed to iterate messages: " : "Row error: ") + row.error());
      }
      if (!*row) break;
      auto message = index_format::read_stored_message(st->handle());
      if (!message) return fail("Row error: " + message.error());
      // The rows changed since the shards were laid out: the document ids would collide.
      if (written == shard.expected) {
        return fail("Failed to iterate messages: the messages changed during the build");
      }
      try {
        index->replace_document(docid++, index_format::make_document(*message, generator));
      } catch (const Xapian::Error& e) {
        return fail("Failed to add document: " + e.get_description());
      }
      ++written;
      if (auto progress = report_progress(shared); !progress) return progress;
      if (written % kCommitEvery == 0) {
        try {
          index->commit();
        } catch (const Xapian::Error& e) {
          return fail("Failed to commit index: " + e.get_description());
        }
      }
    }
  }

  try {
    if (shard.writes_metadata) write_build_metadata(*index, shared);
    index->commit();
    index->close();
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  return {};
}

// Runs every shard, one thread each (the first on the calling thread, through the capsule's
// connection); the first failure in shard order is the answer.
Status write_shards(const std::vector<Shard>& shards, BuildShared& shared) {
  std::vector<Status> results(shards.size());
  auto run = [&](std::size_t i) {
    try {
      results[i] = write_shard(shards[i], shared, i == 0 ? shared.db : nullptr);
    } catch (const std::exception& e) {
      results[i] = fail(std::string("Failed to add document: ") + e.what());
    }
    if (!results[i]) shared.failed.store(true);
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < shards.size(); ++i) threads.emplace_back(run, i);
  run(0);
  for (auto& thread : threads) thread.join();
  // A shard stopped because another one failed reports "cancelled": prefer the real cause.
  for (const auto& result : results) {
    if (!result && result.code() != FailureCode::cancelled) return result;
  }
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

Status merge_shards(const std::vector<Shard>& shards, const fs::path& output) {
  try {
    Xapian::Database sources;
    for (const auto& shard : shards) sources.add_database(Xapian::Database(shard.path.string()));
    // Document ids are already disjoint and in message order: keep them.
    sources.compact(output.string(), Xapian::DBCOMPACT_NO_RENUMBER | Xapian::DB_BACKEND_GLASS);
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  return {};
}

unsigned writer_threads(const IndexBuildOptions& options) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, kMaxThreads);
}

// Lays out the shards over the indexable messages, in message id order, and reads what the
// finished index records about the database.
Result<std::vector<Shard>> plan_shards(const sql::Connection& db, const fs::path& work,
                                       unsigned threads, BuildShared& shared) {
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

  const std::size_t wanted = (ids.size() + kMinDocumentsPerShard - 1) / kMinDocumentsPerShard;
  const std::size_t count_of_shards = std::clamp<std::size_t>(wanted, 1, threads);
  std::vector<Shard> shards;
  for (std::size_t k = 0; k < count_of_shards; ++k) {
    const std::size_t begin = ids.size() * k / count_of_shards;
    const std::size_t end = ids.size() * (k + 1) / count_of_shards;
    Shard shard;
    shard.path = count_of_shards == 1 ? work / "index" : work / ("shard-" + std::to_string(k));
    shard.expected = end - begin;
    if (end > begin) {
      shard.first_id = ids[begin];
      shard.last_id = ids[end - 1];
    }
    shard.first_docid = static_cast<Xapian::docid>(begin + 1);
    shard.writes_metadata = k == 0;
    shards.push_back(std::move(shard));
  }
  return shards;
}

Status build_into(const fs::path& work, const IndexBuildOptions& options, BuildShared& shared) {
  auto planned = plan_shards(*shared.db, work, writer_threads(options), shared);
  if (!planned) return planned.failure();
  const std::vector<Shard> shards = std::move(*planned);
  if (auto written = write_shards(shards, shared); !written) return written;
  const fs::path output = work / "index";
  if (shards.size() > 1) {
    if (auto merged = merge_shards(shards, output); !merged) return merged;
  }
  if (auto flushed = index_files::flush_tree(output); !flushed) {
    return fail("Failed to commit index: " + flushed.error());
  }
  if (auto swapped = index_files::swap_into_place(output, index_files::index_dir(shared.db_path));
      !swapped) {
    return fail("Failed to commit index: " + swapped.error());
  }
  index_reader::note_index_replaced();
  return {};
}

}  // namespace

Status build_message_index(const OpenCapsule& capsule, const IndexBuildOptions& options) {
  const fs::path work = index_files::build_dir(capsule.db_path);
  // What an interrupted build left behind.
  if (index_files::something_at(work)) {
    if (auto removed = index_files::remove_entry(work); !removed) {
      return fail("Failed to remove existing index dir: " + removed.error());
    }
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
  // After a swap the old index lies in the work folder; after a failure, the partial one.
  (void)index_files::remove_entry(work);
  return built;
}

}  // namespace qm
