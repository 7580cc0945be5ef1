// Figures for the message index on export-like text: generated ChatGPT exports (English-like
// chat, see export_corpus.h) of 120,000 messages in all (1,000,000 with QM_BENCH_LARGE=1),
// imported through the library's reader and import writer; the full build on 2 threads beside an
// SQLite FTS5 table of the same rows, both on the same 2 cores (and the build's bounds pass alone),
// then on every core (at most 8); the status check beside the count it used to make on a fresh
// connection; `retrieve` end to end for 200 typical 1-4-word queries and for 60 whole chat
// messages (top 12 and top 5), lexical and hybrid, each beside an SQLite FTS5 table of the same
// rows in the same run, as ratios, and the match of the lexical queries alone beside the engine's
// own skipping match; a chat turn's first search (its message logged and synced, then searched
// with), and the match of a whole message on a reader that has read nothing before; the same
// queries scoped by 10,000 and 100,000 thread ids and by every thread's id, each beside FTS5 with
// the same filter; one message edit and one appended message synced (the index's flush follows in
// the background, as in the program), beside an FTS5 one-row update with its fsync
// (QM_BENCH_WRITES_ONLY=1: these writes alone). Not a test: nothing here passes or fails on a
// number.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <xapian.h>

#include "export_corpus.h"
#include "knowledge/index_bounds.h"
#include "knowledge/index_files.h"
#include "knowledge/index_format.h"
#include "knowledge/index_merge.h"
#include "knowledge/index_reader.h"
#include "knowledge/index_worker.h"
#include "knowledge/message_index.h"
#include "knowledge/retrieval.h"
#include "knowledge/retrieval_match.h"
#include "library/export_reader.h"
#include "library/import_writer.h"
#include "library/work_service.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double p50 = 0, p95 = 0, max = 0;
};

Spread spread_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.5), at(0.95), samples.back()};
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_knowledge: %s\n", what.c_str());
  std::exit(1);
}

void must(const qm::Status& status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error());
}

// Keeps this process (and the threads it starts) on the first `count` cores it may use, until
// destroyed.
class PinnedToCores {
 public:
  explicit PinnedToCores(int count) {
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) die("sched_getaffinity failed");
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      CPU_SET(cpu, &chosen);
      ++taken;
    }
    if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) die("sched_setaffinity failed");
  }
  ~PinnedToCores() { (void)sched_setaffinity(0, sizeof(before_), &before_); }
  PinnedToCores(const PinnedToCores&) = delete;
  PinnedToCores& operator=(const PinnedToCores&) = delete;

 private:
  cpu_set_t before_;
};

struct Library {
  std::size_t messages = 0;
  std::size_t export_bytes = 0;
  std::vector<std::int64_t> thread_ids;
};

// The counts of a capsule made earlier.
Library read_library(const std::string& db_path) {
  auto db = qm::open_runs_db(db_path);
  if (!db) die(db.error());
  Library library;
  auto st = db->prepare("SELECT id FROM threads ORDER BY id");
  if (!st) die(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) die(row.error());
    if (!*row) break;
    library.thread_ids.push_back(*qm::sql::column_i64(st->handle(), 0));
  }
  auto count = db->prepare("SELECT COUNT(*) FROM messages");
  if (!count) die(count.error());
  library.messages = static_cast<std::size_t>(*qm::sql::query_single_row(
      *count, {}, [](sqlite3_stmt* stmt) { return qm::sql::column_i64(stmt, 0); }));
  return library;
}

// Writes the exports one at a time and imports each as its own project, as a person would.
Library import_exports(const std::string& db_path, const fs::path& dir, std::size_t count,
                       const bench_corpus::Vocabulary& words, std::mt19937_64& random) {
  must(qm::init_db(db_path, qm::DbFile::create_if_missing), "create capsule");
  constexpr std::size_t kMessagesEach = 15, kPerExport = 60000;
  Library library;
  std::int64_t first_time = 1700000000;
  for (std::size_t done = 0, part = 1; done < count; ++part) {
    const std::size_t messages = std::min(kPerExport, count - done);
    const bench_corpus::ExportShape shape{std::max<std::size_t>(1, messages / kMessagesEach),
                                          kMessagesEach, first_time};
    const fs::path file = dir / ("conversations-" + std::to_string(part) + ".json");
    library.messages += bench_corpus::write_chatgpt_export(file, words, random, shape);
    library.export_bytes += fs::file_size(file);
    auto read = qm::read_chatgpt_export(file);
    if (!read) die("read export: " + read.error());
    auto db = qm::open_runs_db(db_path);
    if (!db) die(db.error());
    auto transaction = qm::sql::Transaction::begin(*db);
    if (!transaction) die(transaction.error());
    std::vector<std::int64_t> ids;
    auto project =
        qm::insert_imported_conversations(*db, "chatgpt", "ChatGPT import " + std::to_string(part),
                                          "bench", read->conversations, ids);
    if (!project) die("import: " + project.error());
    must(transaction->commit(), "commit import");
    fs::remove(file);
    done += messages;
    first_time += static_cast<std::int64_t>(shape.conversations) * 3600;
  }
  const Library read = read_library(db_path);
  library.thread_ids = read.thread_ids;
  return library;
}

// The same messages in an FTS5 table with the same three text fields.
double build_fts5(const std::string& db_path, const std::string& fts_path) {
  const auto start = Clock::now();
  auto db = qm::sql::Connection::open(fts_path);
  if (!db) die(db.error());
  must(db->exec("PRAGMA synchronous = OFF; ATTACH DATABASE '" + db_path +
                "' AS capsule;"
                "CREATE VIRTUAL TABLE docs USING fts5(content, project_name, thread_title, "
                "message_id UNINDEXED, created_at UNINDEXED, thread_id UNINDEXED);"
                "INSERT INTO docs SELECT m.content, p.name, t.title, m.id, m.created_at, t.id "
                "FROM capsule.messages m JOIN capsule.sessions s ON m.session_id = s.id "
                "JOIN capsule.threads t ON s.thread_id = t.id "
                "JOIN capsule.projects p ON t.project_id = p.id;"
                "DETACH DATABASE capsule;"),
       "fts5 build");
  return ms_since(start) / 1000.0;
}

std::string fts5_query(const std::string& query) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += " OR ";
    out += "\"" + word + "\"";
    word.clear();
  };
  for (char c : query) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word.push_back(c);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<double> time_fts5(const std::string& fts_path, const std::vector<std::string>& queries,
                              int limit) {
  auto db = qm::sql::Connection::open(fts_path);
  if (!db) die(db.error());
  std::vector<double> samples;
  for (const auto& query : queries) {
    const auto start = Clock::now();
    auto st = db->prepare(
        "SELECT message_id, content, project_name, thread_title, created_at, bm25(docs) "
        "FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT ?2");
    if (!st) die(st.error());
    must(st->bind(1, fts5_query(query)), "bind");
    must(st->bind(2, static_cast<std::int64_t>(limit)), "bind");
    std::size_t rows = 0;
    for (;;) {
      auto row = st->step();
      if (!row) die(row.error());
      if (!*row) break;
      ++rows;
    }
    samples.push_back(ms_since(start));
  }
  return samples;
}

// The same queries on FTS5 restricted to the documents of `thread_ids`, the ids handed over with
// each query as a scoped request hands them.
std::vector<double> time_fts5_scoped(const std::string& fts_path,
                                     const std::vector<std::string>& queries, int limit,
                                     const std::vector<std::int64_t>& thread_ids) {
  auto db = qm::sql::Connection::open(fts_path);
  if (!db) die(db.error());
  must(db->exec("CREATE TEMP TABLE scope (id INTEGER PRIMARY KEY)"), "scope table");
  std::vector<double> samples;
  for (const auto& query : queries) {
    const auto start = Clock::now();
    must(db->exec("BEGIN; DELETE FROM temp.scope"), "scope clear");
    auto insert = db->prepare("INSERT OR IGNORE INTO temp.scope (id) VALUES (?1)");
    if (!insert) die(insert.error());
    for (std::int64_t id : thread_ids) {
      insert->reset();
      must(insert->bind(1, id), "bind");
      must(insert->run(), "scope insert");
    }
    must(db->exec("COMMIT"), "scope commit");
    auto st = db->prepare(
        "SELECT message_id, content, project_name, thread_title, created_at, bm25(docs) "
        "FROM docs WHERE docs MATCH ?1 AND thread_id IN temp.scope ORDER BY bm25(docs) LIMIT ?2");
    if (!st) die(st.error());
    must(st->bind(1, fts5_query(query)), "bind");
    must(st->bind(2, static_cast<std::int64_t>(limit)), "bind");
    for (;;) {
      auto row = st->step();
      if (!row) die(row.error());
      if (!*row) break;
    }
    samples.push_back(ms_since(start));
  }
  return samples;
}

// One row of the FTS5 table rewritten per sample, each its own transaction flushed to the disk.
std::vector<double> time_fts5_updates(const std::string& fts_path, std::size_t rows,
                                      const std::vector<std::string>& texts,
                                      std::mt19937_64& random) {
  auto db = qm::sql::Connection::open(fts_path);
  if (!db) die(db.error());
  must(db->exec("PRAGMA synchronous = FULL"), "synchronous");
  std::vector<double> samples;
  for (const auto& text : texts) {
    const auto row = 1 + static_cast<std::int64_t>(random() % rows);
    const auto start = Clock::now();
    auto st = db->prepare("UPDATE docs SET content = ?1 WHERE rowid = ?2");
    if (!st) die(st.error());
    must(st->bind(1, text), "bind");
    must(st->bind(2, row), "bind");
    must(st->run(), "fts5 update");
    samples.push_back(ms_since(start));
  }
  return samples;
}

// The capsule as the program holds it while it is open: one connection, borrowed by every call.
// How long the program's exit waits for a full build it stops: the build on 2 cores is asked to
// stop halfway through its writers, then halfway through its merge (the largest tables merge
// last), and the time from the asking to the build's return is the wait. The merge is stopped
// twice: in its child process, and merged in this process as where that program cannot start.
void print_stopped_builds(const qm::OpenCapsule& capsule, double writers_s, double merge_s) {
  const PinnedToCores pinned(2);
  const fs::path no_merge_program = fs::path(capsule.db_path).parent_path() / "no-merge-program";
  // What builds set aside is removed before each stopped build (a build's start would remove it
  // first, inside the delay before the ask), timed: that removal is off the stop's path.
  double set_aside_ms = 0;
  const auto remove_set_aside = [&] {
    const auto start = Clock::now();
    must(qm::index_files::remove_discarded(capsule.db_path, [] { return false; }),
         "removing set-aside folders");
    set_aside_ms = std::max(set_aside_ms, ms_since(start));
  };
  const auto stopped_after = [&](bool in_merge, double delay_s, bool merge_here = false) {
    remove_set_aside();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable asked_cv;
    bool merging = false, finished = false;
    Clock::time_point asked_at{};
    qm::IndexBuildOptions options{.threads = 2};
    if (merge_here) options.merge_program = no_merge_program;
    options.stop_requested = [&] { return stop.load(); };
    options.before_merge = [&] {
      std::lock_guard lock(mutex);
      merging = true;
      asked_cv.notify_all();
    };
    std::thread asker([&] {
      std::unique_lock lock(mutex);
      if (in_merge) asked_cv.wait(lock, [&] { return merging || finished; });
      asked_cv.wait_for(lock, std::chrono::duration<double>(delay_s), [&] { return finished; });
      if (finished) return;
      asked_at = Clock::now();
      stop = true;
    });
    const qm::Status built = qm::build_message_index(capsule, options);
    const auto returned = Clock::now();
    {
      std::lock_guard lock(mutex);
      finished = true;
      asked_cv.notify_all();
    }
    asker.join();
    // The delay comes from the first build's times: on a machine whose load fell since, this
    // build can end before it is asked.
    if (asked_at == Clock::time_point{}) return -1.0;
    if (built) die("a build asked to stop finished instead");
    return std::chrono::duration<double, std::milli>(returned - asked_at).count();
  };
  const double writers_ms = stopped_after(false, writers_s / 2);
  const double merge_ms = stopped_after(true, merge_s / 2);
  const double merge_here_ms = stopped_after(true, merge_s / 2, true);
  if (writers_ms < 0 || merge_ms < 0 || merge_here_ms < 0) {
    std::printf("  a build stopped (as at exit): %s ended before it was asked to stop\n",
                writers_ms < 0 ? "a build" : "a merge");
  } else {
    std::printf(
        "  a build stopped (as at exit), 2 cores: asked during its writers, returned in %.0f ms; "
        "during its merge, in %.0f ms (merged in this process instead: %.0f ms, %.0fx)\n",
        writers_ms, merge_ms, merge_here_ms, merge_here_ms / std::max(merge_ms, 1.0));
  }
  remove_set_aside();
  std::printf(
      "  its work folder set aside in one rename, removed after the stop in up to %.0f ms "
      "(the index worker's idle turn)\n",
      set_aside_ms);
  if (!qm::index_merge::find_program()) {
    std::printf("  (no merge program beside this bench: both merges ran in this process)\n");
  }
}

qm::OpenCapsule open_bench_capsule(const std::string& db_path) {
  auto db = qm::open_runs_db(db_path);
  if (!db) die(db.error());
  return {std::make_shared<const qm::sql::Connection>(std::move(*db)), db_path};
}

std::vector<double> time_retrieve(const qm::OpenCapsule& capsule,
                                  const std::vector<std::string>& queries, qm::RetrievalMode mode,
                                  std::uint64_t top_k, const qm::RetrievalScope& scope = {}) {
  std::vector<double> samples;
  for (const auto& query : queries) {
    qm::RetrievalRequest request;
    request.query = query;
    request.mode = mode;
    request.top_k = top_k;
    request.scope = scope;
    const auto start = Clock::now();
    auto answer = qm::retrieve(capsule, request);
    samples.push_back(ms_since(start));
    if (!answer) die("retrieve: " + answer.error());
  }
  return samples;
}

// The match of a lexical search alone, on the same index folder with the same parsed query,
// weighting and order: ours (what `retrieve` runs) or the engine's own skipping match, with or
// without the stored fields of every hit read one by one on this thread (no status check either
// way).
std::vector<double> time_match(const std::string& db_path, const std::vector<std::string>& queries,
                               Xapian::doccount top_k, bool ours, bool read_data) {
  const std::string dir = qm::index_files::index_dir(db_path).string();
  Xapian::Database index(dir, Xapian::DB_BACKEND_GLASS);
  Xapian::QueryParser parser = qm::index_format::make_query_parser();
  qm::retrieval_match::Scratch scratch;
  std::vector<double> samples;
  std::size_t bytes = 0;
  for (int pass = 0; pass < 2; ++pass) {  // the first fills what ours keeps between queries
    samples.clear();
    for (const auto& query : queries) {
      const auto start = Clock::now();
      std::vector<Xapian::docid> found;
      if (ours) {
        for (const auto& one :
             qm::retrieval_match::best_matches(index, scratch, parser.parse_query(query), top_k))
          found.push_back(one.document);
      } else {
        Xapian::Enquire enquire(index);
        enquire.set_query(parser.parse_query(query));
        enquire.set_weighting_scheme(qm::index_format::make_weight());
        enquire.set_sort_by_relevance_then_value(qm::index_format::kMessageOrderSlot, false);
        const Xapian::MSet mset = enquire.get_mset(0, top_k);
        found.assign(mset.begin(), mset.end());
      }
      if (read_data) {
        for (Xapian::docid document : found)
          bytes += index.get_document(document).get_data().size();
      }
      samples.push_back(ms_since(start));
    }
  }
  if (read_data && bytes == 0) die("match: no stored fields read");
  return samples;
}

// The match of each query, top `top_k`, on a reader opened for it alone: nothing read before.
std::vector<double> time_first_match(const std::string& db_path,
                                     const std::vector<std::string>& queries,
                                     Xapian::doccount top_k) {
  const std::string dir = qm::index_files::index_dir(db_path).string();
  Xapian::QueryParser parser = qm::index_format::make_query_parser();
  std::vector<double> samples;
  for (const auto& query : queries) {
    Xapian::Database index(dir, Xapian::DB_BACKEND_GLASS);
    qm::retrieval_match::Scratch scratch;
    const auto start = Clock::now();
    const auto found =
        qm::retrieval_match::best_matches(index, scratch, parser.parse_query(query), top_k);
    samples.push_back(ms_since(start));
    if (found.empty()) die("match: nothing found for a whole message");
  }
  return samples;
}

// What every status check used to do: a new connection counting the table.
std::vector<double> time_fresh_count(const std::string& db_path, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto db = qm::open_runs_db(db_path);
    if (!db) die(db.error());
    auto st = db->prepare("SELECT COUNT(*) FROM messages");
    if (!st) die(st.error());
    auto counted = qm::sql::query_single_row(
        *st, {}, [](sqlite3_stmt* stmt) { return qm::sql::column_i64(stmt, 0); });
    if (!counted) die(counted.error());
    samples.push_back(ms_since(start));
  }
  return samples;
}

void print_spread(const char* what, const Spread& s) {
  std::printf("  %-44s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", what, s.p50, s.p95, s.max);
}

void compare(const char* what, const Spread& ours, const char* peer_name, const Spread& peer) {
  print_spread(what, ours);
  std::printf("  %-44s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", peer_name, peer.p50, peer.p95,
              peer.max);
  // The ratio reads as a factor above one, whichever side is the slower.
  if (peer.p50 >= ours.p50) {
    std::printf("  %-44s p50 %8.1fx    p95 %8.1fx    max %8.1fx\n", "  its time / ours",
                peer.p50 / ours.p50, peer.p95 / ours.p95, peer.max / ours.max);
  } else {
    std::printf("  %-44s p50 %8.1fx    p95 %8.1fx    max %8.1fx\n", "  our time / its",
                ours.p50 / peer.p50, ours.p95 / peer.p95, ours.max / peer.max);
  }
}

void compare(const char* what, const Spread& ours, const Spread& fts5) {
  compare(what, ours, "  same queries on SQLite FTS5", fts5);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  const bool large =
      std::getenv("QM_BENCH_LARGE") && std::string(std::getenv("QM_BENCH_LARGE")) == "1";
  std::size_t count = large ? 1000000 : 120000;
  if (const char* asked = std::getenv("QM_BENCH_MESSAGES"))
    count = std::strtoull(asked, nullptr, 10);
  // QM_BENCH_KEEP_DIR names a folder that keeps the capsule and its index for the next run,
  // which then measures without generating and building again.
  const char* keep = std::getenv("QM_BENCH_KEEP_DIR");
  fs::path root;
  if (keep && *keep) {
    root = keep;
    fs::create_directories(root);
  } else {
    std::string pattern = (fs::temp_directory_path() / "knowledge-figures-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    root = pattern;
  }
  const std::string db_path = (root / "bench.db").string();
  const std::string fts_path = (root / "fts5.db").string();
  bool reuse =
      keep && fs::exists(db_path) && fs::exists(fts_path) && fs::exists(root / "bench.idx");
  if (reuse) {
    // An FTS5 table kept from before it had the thread column is made again.
    auto fts = qm::sql::Connection::open(fts_path);
    reuse = fts && fts->prepare("SELECT thread_id FROM docs LIMIT 1");
  }

  std::mt19937_64 random(20261216);
  const bench_corpus::Vocabulary words(random);
  Library library;
  qm::OpenCapsule capsule;
  if (reuse) {
    library = read_library(db_path);
    capsule = open_bench_capsule(db_path);
    std::printf("capsule: %zu messages in %zu threads, kept from an earlier run in %s\n",
                library.messages, library.thread_ids.size(), root.c_str());
  } else {
    auto start = Clock::now();
    library = import_exports(db_path, root, count, words, random);
    std::printf(
        "capsule: %zu messages in %zu threads from generated ChatGPT exports of %.0f MB, "
        "written and imported in %.1f s\n",
        library.messages, library.thread_ids.size(),
        static_cast<double>(library.export_bytes) / 1e6, ms_since(start) / 1000.0);
    capsule = open_bench_capsule(db_path);
    double two_core_build = 0, fts_build = 0, merge_began = 0;
    {
      // Both builds of the comparison on the same two cores, whatever else the machine runs.
      const PinnedToCores pinned(2);
      start = Clock::now();
      qm::IndexBuildOptions options{.threads = 2};
      options.before_merge = [&] { merge_began = ms_since(start) / 1000.0; };
      must(qm::build_message_index(capsule, options), "full build");
      two_core_build = ms_since(start) / 1000.0;
      fts_build = build_fts5(db_path, fts_path);
    }
    std::printf("full build on 2 threads, 2 cores: %.1f s (%.0f documents/s)\n", two_core_build,
                static_cast<double>(library.messages) / two_core_build);
    {
      // The build's own pass that writes each long list's bounds, again on the same cores.
      const PinnedToCores pinned(2);
      start = Clock::now();
      must(qm::index_bounds::write_bounds(qm::index_files::index_dir(db_path), 2), "bounds pass");
      const double bounds_pass = ms_since(start) / 1000.0;
      std::printf("  of which the bounds pass: %.1f s (the build without it: %.1f s)\n",
                  bounds_pass, two_core_build - bounds_pass);
    }
    std::printf("  SQLite FTS5 table of the same messages, same 2 cores: %.1f s\n", fts_build);
    // The ratio reads as a factor above one, whichever side is the slower.
    if (fts_build >= two_core_build) {
      std::printf("  its time / ours: %.2fx\n", fts_build / two_core_build);
    } else {
      std::printf("  our time / its: %.2fx\n", two_core_build / fts_build);
    }
    std::printf("  of which the segments' merge: %.1f s\n", two_core_build - merge_began);
    print_stopped_builds(capsule, merge_began, two_core_build - merge_began);
    const unsigned cores = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
    if (cores > 2) {
      start = Clock::now();
      must(qm::build_message_index(capsule, {.threads = cores}), "full build");
      const double seconds = ms_since(start) / 1000.0;
      std::printf("full build on %u threads: %.1f s (%.0f documents/s)\n", cores, seconds,
                  static_cast<double>(library.messages) / seconds);
    }
  }
  auto start = Clock::now();

  // QM_BENCH_WRITES_ONLY=1: the writes' figures alone (the searches beside FTS5 take half an hour
  // at 1,000,000 messages).
  const bool writes_only = std::getenv("QM_BENCH_WRITES_ONLY") &&
                           std::string(std::getenv("QM_BENCH_WRITES_ONLY")) == "1";
  if (!writes_only) {
    std::vector<double> status_ms;
    for (int i = 0; i < 200; ++i) {
      start = Clock::now();
      auto status = qm::get_index_status(capsule);
      status_ms.push_back(ms_since(start));
      if (!status) die(status.error());
    }
    compare("get_index_status (counts and folder time)", spread_of(status_ms),
            "  COUNT(*) on a fresh connection (the old way)",
            spread_of(time_fresh_count(db_path, 200)));

    // Queries of their own draw: the same whether the capsule was made now or kept.
    std::mt19937_64 query_random(7);
    const std::vector<std::string> typical =
        bench_corpus::typical_queries(words, query_random, 200);
    const std::vector<std::string> chat = bench_corpus::chat_queries(words, query_random, 60);

    // A first pass of each, unmeasured, so that both start from the same warm page cache.
    (void)time_fts5(fts_path, typical, 50);
    (void)time_retrieve(capsule, typical, qm::RetrievalMode::lexical, 50);

    std::printf("retrieve, end to end with its status check (%zu typical 1-4-word queries):\n",
                typical.size());
    const Spread lexical =
        spread_of(time_retrieve(capsule, typical, qm::RetrievalMode::lexical, 50));
    compare("lexical, top 50", lexical, spread_of(time_fts5(fts_path, typical, 50)));
    // Where a lexical query's time goes: the match, the stored fields, what is left around them.
    compare("  the match alone, top 50", spread_of(time_match(db_path, typical, 50, true, false)),
            "    the engine's own skipping match",
            spread_of(time_match(db_path, typical, 50, false, false)));
    compare("  the match and the stored fields of each hit",
            spread_of(time_match(db_path, typical, 50, true, true)),
            "    the engine's own match and the stored fields",
            spread_of(time_match(db_path, typical, 50, false, true)));
    compare("hybrid, top 50 (pool 200)",
            spread_of(time_retrieve(capsule, typical, qm::RetrievalMode::hybrid, 50)),
            spread_of(time_fts5(fts_path, typical, 200)));
    // Whole messages as queries, as the Lab's turn and Ask AI search with the message: common
    // words and all, drawn as the capsule's own messages are.
    (void)time_fts5(fts_path, chat, 12);
    (void)time_retrieve(capsule, chat, qm::RetrievalMode::lexical, 12);
    std::printf("retrieve with a chat message as query (%zu messages of about 50 words):\n",
                chat.size());
    compare("lexical, top 12",
            spread_of(time_retrieve(capsule, chat, qm::RetrievalMode::lexical, 12)),
            spread_of(time_fts5(fts_path, chat, 12)));
    compare("lexical, top 5",
            spread_of(time_retrieve(capsule, chat, qm::RetrievalMode::lexical, 5)),
            spread_of(time_fts5(fts_path, chat, 5)));
    compare("hybrid, top 5 (pool 20)",
            spread_of(time_retrieve(capsule, chat, qm::RetrievalMode::hybrid, 5)),
            spread_of(time_fts5(fts_path, chat, 20)));
    {
      // A chat turn: the person's message is logged and synced, then searched with, its rarer
      // words never searched before.
      const std::vector<std::string> fresh = bench_corpus::chat_queries(words, query_random, 20);
      std::vector<double> first_ms;
      for (const auto& text : fresh) {
        const std::int64_t thread = library.thread_ids[random() % library.thread_ids.size()];
        auto st = capsule.db().prepare(
            "INSERT INTO messages (session_id, role, content, created_at) "
            "SELECT MIN(id), 'user', ?1, '2026-12-17T05:00:00Z' FROM sessions WHERE thread_id = "
            "?2");
        must(st->bind(1, text), "bind");
        must(st->bind(2, thread), "bind");
        must(st->run(), "append");
        must(qm::sync_message_index(capsule, {}), "sync");
        first_ms.push_back(time_retrieve(capsule, {text}, qm::RetrievalMode::lexical, 12).front());
      }
      compare("a first turn: logged, synced, searched, top 12", spread_of(first_ms),
              spread_of(time_fts5(fts_path, fresh, 12)));
      const std::vector<std::string> unseen = bench_corpus::chat_queries(words, query_random, 20);
      compare("  the match alone, a reader that kept nothing",
              spread_of(time_first_match(db_path, unseen, 12)),
              spread_of(time_fts5(fts_path, unseen, 12)));
    }

    // Scopes of thread ids, as the Lab sends every thread in scope: real threads first (a random
    // draw of them where there are more than asked), then ids no thread has, to the count asked.
    const auto scope_of = [&](std::size_t ids) {
      std::vector<std::int64_t> real = library.thread_ids;
      std::shuffle(real.begin(), real.end(), query_random);
      if (real.size() > ids) real.resize(ids);
      for (std::int64_t unknown = library.thread_ids.empty() ? 1 : library.thread_ids.back() + 1;
           real.size() < ids; ++unknown) {
        real.push_back(unknown);
      }
      return real;
    };
    // The first 50 of the typical queries: FTS5 with a long filter takes a good part of a second
    // for each at 1,000,000 messages.
    const std::vector<std::string> scoped_queries(
        typical.begin(), typical.begin() + std::min<std::size_t>(50, typical.size()));
    for (std::size_t ids : {std::size_t{10000}, std::size_t{100000}, library.thread_ids.size()}) {
      qm::RetrievalScope scope;
      scope.thread_ids = scope_of(ids);
      const std::size_t real = std::min(ids, library.thread_ids.size());
      std::printf(
          "retrieve scoped by %zu thread ids (%zu of them real, of %zu threads), %zu queries:\n",
          ids, real, library.thread_ids.size(), scoped_queries.size());
      // The first after the last sync also brings the map of each document's thread up to date
      // (the very first reads it whole).
      const double first =
          time_retrieve(capsule, {typical.front()}, qm::RetrievalMode::lexical, 50, scope).front();
      std::printf("  %-44s %8.2f ms\n", "the first of them", first);
      const std::string row = "lexical, top 50, " + std::to_string(ids) + " scope ids";
      compare(
          row.c_str(),
          spread_of(time_retrieve(capsule, scoped_queries, qm::RetrievalMode::lexical, 50, scope)),
          "  FTS5, the same filter",
          spread_of(time_fts5_scoped(fts_path, scoped_queries, 50, *scope.thread_ids)));
    }
  }

  // One message edited, then one appended, each synced as the program syncs (the disk flush of
  // the index follows on the flusher's thread); beside one FTS5 row rewritten in a transaction of
  // its own with its fsync.
  {
    const qm::sql::Connection& db = capsule.db();
    std::vector<std::string> topic = {"garden", "budget"};
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
      texts.push_back(bench_corpus::message_text(words, topic, random, 1200, true));
    }
    std::vector<double> edit_ms, append_ms;
    for (const auto& text : texts) {
      const std::int64_t id = 1 + static_cast<std::int64_t>(random() % library.messages);
      auto st = db.prepare("UPDATE messages SET content = ?1 WHERE id = ?2");
      must(st->bind(1, text), "bind");
      must(st->bind(2, id), "bind");
      must(st->run(), "edit");
      start = Clock::now();
      must(qm::sync_message_index(capsule, {.message_ids = {id}}), "sync");
      edit_ms.push_back(ms_since(start));
    }
    for (const auto& text : texts) {
      const std::int64_t thread = library.thread_ids[random() % library.thread_ids.size()];
      auto st = db.prepare(
          "INSERT INTO messages (session_id, role, content, created_at) "
          "SELECT MIN(id), 'user', ?1, '2026-12-17T05:00:00Z' FROM sessions WHERE thread_id = ?2");
      must(st->bind(1, text), "bind");
      must(st->bind(2, thread), "bind");
      must(st->run(), "append");
      start = Clock::now();
      must(qm::sync_message_index(capsule, {}), "sync");
      append_ms.push_back(ms_since(start));
    }
    const Spread fts5_update =
        spread_of(time_fts5_updates(fts_path, library.messages, texts, random));
    std::printf("writes synced, %zu messages in %zu threads:\n", library.messages,
                library.thread_ids.size());
    compare("one message edit synced, 20 edits", spread_of(edit_ms),
            "  FTS5 one-row update with fsync", fts5_update);
    compare("one message appended and synced, 20", spread_of(append_ms),
            "  FTS5 one-row update with fsync", fts5_update);

    // Those syncs kept their messages beside the held index: typical searches weigh them with
    // the index's documents, then (as a phrase's search or the sync past the most kept does)
    // they are written into the index in one commit, and the same searches run on it alone.
    std::mt19937_64 query_random(11);
    const std::vector<std::string> typical =
        bench_corpus::typical_queries(words, query_random, 200);
    const std::vector<std::string> chat = bench_corpus::chat_queries(words, query_random, 60);
    const auto run_both = [&] {
      (void)time_retrieve(capsule, typical, qm::RetrievalMode::lexical, 50);
      (void)time_retrieve(capsule, chat, qm::RetrievalMode::lexical, 12);
      return std::pair{spread_of(time_retrieve(capsule, typical, qm::RetrievalMode::lexical, 50)),
                       spread_of(time_retrieve(capsule, chat, qm::RetrievalMode::lexical, 12))};
    };
    const auto beside = run_both();
    std::size_t kept = 0;
    {
      auto lease = qm::index_reader::lease(db_path);
      auto held = lease.index();
      if (held && *held != nullptr) {
        if (const auto* recent = lease.recent(**held)) kept = recent->size();
      }
    }
    std::printf("  %zu synced messages kept beside the index:\n", kept);
    start = Clock::now();
    qm::index_reader::lease(db_path).want_recent_written();
    must(qm::sync_message_index(capsule, {}), "sync");
    const double written_ms = ms_since(start);
    const auto in_index = run_both();
    compare("typical top 50, with them kept beside", beside.first,
            "  the same once they are in the index", in_index.first);
    compare("a chat message, top 12, with them beside", beside.second,
            "  the same once they are in the index", in_index.second);
    std::printf("  the kept messages written into the index, one commit: %.1f ms\n", written_ms);
  }

  // The same writes as the commands make them, with the capsule's index worker: the command
  // answers at its commit, and the worker's sync of its one message follows; each half timed on
  // its own (the second until the worker is idle again, its wake included).
  {
    const qm::sql::Connection& db = capsule.db();
    must(db.exec("INSERT INTO projects (name, created_at, origin) VALUES ('bench notes', "
                 "'2026-12-17T05:00:00Z', 'manual')"),
         "project");
    const std::int64_t project = db.last_insert_rowid();
    auto made = db.prepare(
        "INSERT INTO threads (project_id, title, origin, created_at) VALUES (?1, 'bench notes', "
        "'manual', '2026-12-17T05:00:00Z')");
    must(made->bind(1, project), "bind");
    must(made->run(), "thread");
    const std::int64_t manual_thread = db.last_insert_rowid();
    qm::OpenCapsule followed = capsule;
    auto worker = qm::IndexWorker::start(db_path, {});
    followed.index_follower = worker;
    if (!worker->wait_until_caught_up(std::chrono::minutes(5))) die("worker catch-up");
    std::vector<std::string> topic = {"harbor", "ledger"};
    std::vector<double> edit_answer, edit_follow, append_answer, append_follow;
    const auto follow_ms = [&] {
      const auto start = Clock::now();
      if (!worker->wait_until_caught_up(std::chrono::minutes(1))) die("worker sync");
      return ms_since(start);
    };
    std::vector<std::int64_t> appended;
    for (int i = 0; i < 20; ++i) {
      const std::string text = bench_corpus::message_text(words, topic, random, 1200, true);
      const std::int64_t thread =
          i % 2 == 0 ? manual_thread : library.thread_ids[random() % library.thread_ids.size()];
      auto start = Clock::now();
      auto message = qm::append_message_to_thread(followed, thread, "user", text);
      append_answer.push_back(ms_since(start));
      if (!message) die("append: " + message.error());
      if (thread == manual_thread) appended.push_back(message->id);
      append_follow.push_back(follow_ms());
    }
    for (int i = 0; i < 20; ++i) {
      const std::string text = bench_corpus::message_text(words, topic, random, 1200, true);
      const auto start = Clock::now();
      must(qm::update_message_content(followed, appended[i % appended.size()], text), "edit");
      edit_answer.push_back(ms_since(start));
      edit_follow.push_back(follow_ms());
    }
    worker->stop();
    std::printf("the commands' writes with the index worker, %zu messages in %zu threads:\n",
                library.messages, library.thread_ids.size());
    for (const auto& [what, samples] :
         {std::pair{"append_message_to_thread, its answer", &append_answer},
          std::pair{"  the worker's sync of it, until idle", &append_follow},
          std::pair{"update_message_content, its answer", &edit_answer},
          std::pair{"  the worker's sync of it, until idle", &edit_follow}}) {
      const Spread s = spread_of(*samples);
      std::printf("  %-44s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", what, s.p50, s.p95, s.max);
    }
  }

  if (!keep) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return 0;
}
