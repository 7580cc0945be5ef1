// Figures for the message index: a generated capsule of 120,000 messages (1,000,000 with
// QM_BENCH_LARGE=1) of about 1,200 characters of Zipf-distributed words; the full build on 2
// threads and on every core; `retrieve` end to end (status check included) for 200 typical
// 1-4-word queries and for 50-word chat messages, lexical and hybrid; one message edit synced
// (flushed to the disk); and the same queries on an SQLite FTS5 table of the same messages, side
// by side, as ratios. Not a test: nothing here passes or fails on a number.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "knowledge/message_index.h"
#include "knowledge/retrieval.h"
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

// A vocabulary of made-up words, drawn by a Zipf law (exponent 1.07) over their ranks.
class Words {
 public:
  explicit Words(std::mt19937_64& random, std::size_t count = 60000) {
    static const char* syllables[] = {"ka",  "lo", "mi", "ter", "an",  "su", "vel", "or",  "pri",
                                      "den", "ta", "ru", "shi", "nom", "el", "ba",  "qui", "zo",
                                      "fen", "ar", "is", "gra", "pe",  "tu", "lin", "mor", "ex"};
    words_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string word;
      const int parts = 1 + static_cast<int>(random() % 4);
      for (int p = 0; p < parts; ++p) word += syllables[random() % std::size(syllables)];
      words_.push_back(word + (i % 7 == 0 ? std::to_string(i % 100) : ""));
    }
    double total = 0;
    cumulative_.reserve(count);
    for (std::size_t rank = 1; rank <= count; ++rank) {
      total += 1.0 / std::pow(static_cast<double>(rank), 1.07);
      cumulative_.push_back(total);
    }
    for (auto& c : cumulative_) c /= total;
  }
  const std::string& draw(std::mt19937_64& random) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return words_[std::min<std::size_t>(it - cumulative_.begin(), words_.size() - 1)];
  }
  // A word of middling frequency, as people type them into a search box.
  const std::string& typical(std::mt19937_64& random) const { return words_[50 + random() % 5000]; }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

std::string text_of(const Words& words, std::mt19937_64& random, std::size_t chars) {
  std::string text;
  while (text.size() < chars) {
    text += words.draw(random);
    text += (random() % 12 == 0) ? ". " : " ";
  }
  return text;
}

void must(const qm::Status& status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error());
}

struct Library {
  std::size_t messages = 0;
  std::size_t text_bytes = 0;
};

Library generate(const std::string& db_path, std::size_t count, const Words& words,
                 std::mt19937_64& random) {
  must(qm::init_db(db_path, qm::DbFile::create_if_missing), "create capsule");
  auto db = qm::open_runs_db(db_path);
  if (!db) die(db.error());
  must(db->exec("PRAGMA synchronous = OFF; BEGIN"), "begin");
  const std::size_t projects = 24, threads = std::max<std::size_t>(count / 40, 1);
  for (std::size_t p = 1; p <= projects; ++p) {
    auto st = db->prepare("INSERT INTO projects (id, name, created_at) VALUES (?1, ?2, ?3)");
    must(st->bind(1, static_cast<std::int64_t>(p)), "bind");
    must(st->bind(2, "Project " + words.typical(random)), "bind");
    must(st->bind(3, "2025-01-01T00:00:00Z"), "bind");
    must(st->run(), "insert project");
  }
  auto thread = db->prepare(
      "INSERT INTO threads (id, project_id, title, created_at) VALUES (?1, ?2, ?3, "
      "'2025-01-01T00:00:00Z')");
  auto session = db->prepare(
      "INSERT INTO sessions (id, thread_id, started_at) VALUES (?1, ?1, '2025-01-01T00:00:00Z')");
  for (std::size_t t = 1; t <= threads; ++t) {
    must(thread->bind(1, static_cast<std::int64_t>(t)), "bind");
    must(thread->bind(2, static_cast<std::int64_t>(1 + t % projects)), "bind");
    must(thread->bind(3, words.typical(random) + " " + words.typical(random)), "bind");
    must(thread->run(), "insert thread");
    thread->reset();
    must(session->bind(1, static_cast<std::int64_t>(t)), "bind");
    must(session->run(), "insert session");
    session->reset();
  }
  auto message = db->prepare(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)");
  Library library;
  const auto base = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
  for (std::size_t m = 0; m < count; ++m) {
    // Lengths spread around 1,200 characters.
    const auto chars = static_cast<std::size_t>(
        std::clamp(std::exponential_distribution<double>(1.0 / 1200)(random), 20.0, 12000.0));
    const std::string content = text_of(words, random, chars);
    library.text_bytes += content.size();
    const auto when = base + std::chrono::minutes(m * 5);
    must(message->bind(1, static_cast<std::int64_t>(1 + m % threads)), "bind");
    must(message->bind(2, m % 2 ? "assistant" : "user"), "bind");
    must(message->bind(3, content), "bind");
    must(message->bind(4, qm::format_rfc3339_z(when)), "bind");
    must(message->run(), "insert message");
    message->reset();
  }
  must(db->exec("COMMIT"), "commit");
  library.messages = count;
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
                "message_id UNINDEXED, created_at UNINDEXED);"
                "INSERT INTO docs SELECT m.content, p.name, t.title, m.id, m.created_at "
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

std::vector<double> time_retrieve(const std::string& db_path,
                                  const std::vector<std::string>& queries, qm::RetrievalMode mode,
                                  std::uint64_t top_k) {
  std::vector<double> samples;
  for (const auto& query : queries) {
    qm::RetrievalRequest request;
    request.query = query;
    request.mode = mode;
    request.top_k = top_k;
    const auto start = Clock::now();
    auto answer = qm::rank_retrieval_hits(db_path, request);
    samples.push_back(ms_since(start));
    if (!answer) die("retrieve: " + answer.error());
  }
  return samples;
}

void print_spread(const char* what, const Spread& s) {
  std::printf("  %-44s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", what, s.p50, s.p95, s.max);
}

void compare(const char* what, const Spread& ours, const Spread& fts5) {
  print_spread(what, ours);
  std::printf("  %-44s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", "  same queries on SQLite FTS5",
              fts5.p50, fts5.p95, fts5.max);
  std::printf("  %-44s p50 %8.1fx    p95 %8.1fx    max %8.1fx\n", "  FTS5 time / index time",
              fts5.p50 / ours.p50, fts5.p95 / ours.p95, fts5.max / ours.max);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  const bool large =
      std::getenv("QM_BENCH_LARGE") && std::string(std::getenv("QM_BENCH_LARGE")) == "1";
  std::size_t count = large ? 1000000 : 120000;
  if (const char* asked = std::getenv("QM_BENCH_MESSAGES"))
    count = std::strtoull(asked, nullptr, 10);
  std::string pattern = (fs::temp_directory_path() / "knowledge-figures-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path root = pattern;
  const std::string db_path = (root / "bench.db").string();
  const std::string fts_path = (root / "fts5.db").string();

  std::mt19937_64 random(20261216);
  const Words words(random);
  auto start = Clock::now();
  const Library library = generate(db_path, count, words, random);
  std::printf(
      "capsule: %zu messages, %.1f MB of text (mean %.0f characters), generated in %.1f s\n",
      library.messages, static_cast<double>(library.text_bytes) / 1e6,
      static_cast<double>(library.text_bytes) / static_cast<double>(library.messages),
      ms_since(start) / 1000.0);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned threads : {2u, std::min(cores, 8u)}) {
    start = Clock::now();
    must(qm::build_message_index(db_path, {.threads = threads}), "full build");
    const double seconds = ms_since(start) / 1000.0;
    std::printf("full build on %u threads: %.1f s (%.0f documents/s)\n", threads, seconds,
                static_cast<double>(library.messages) / seconds);
    if (threads == cores) break;
  }

  std::vector<double> status_ms;
  for (int i = 0; i < 50; ++i) {
    start = Clock::now();
    auto status = qm::get_index_status(db_path);
    status_ms.push_back(ms_since(start));
    if (!status) die(status.error());
  }
  print_spread("status check (counts and folder time)", spread_of(status_ms));

  std::vector<std::string> typical, chat;
  for (int i = 0; i < 200; ++i) {
    std::string query;
    const int terms = 1 + static_cast<int>(random() % 4);
    for (int t = 0; t < terms; ++t) query += (t ? " " : "") + words.typical(random);
    typical.push_back(query);
  }
  for (int i = 0; i < 5; ++i) {
    std::string query;
    for (int t = 0; t < 50; ++t) query += (t ? " " : "") + words.draw(random);
    chat.push_back(query);
  }

  const double fts_build = build_fts5(db_path, fts_path);
  std::printf("SQLite FTS5 table of the same messages built in %.1f s\n", fts_build);

  // FTS5 scores every match whatever the limit, so one run per query set serves both modes.
  std::printf("retrieve, end to end with its status check (%zu typical 1-4-word queries):\n",
              typical.size());
  const Spread fts_typical = spread_of(time_fts5(fts_path, typical, 200));
  compare("lexical, top 50",
          spread_of(time_retrieve(db_path, typical, qm::RetrievalMode::lexical, 50)), fts_typical);
  compare("hybrid, top 50 (pool 200)",
          spread_of(time_retrieve(db_path, typical, qm::RetrievalMode::hybrid, 50)), fts_typical);
  std::printf("retrieve with a 50-word chat message as query (%zu messages):\n", chat.size());
  const Spread fts_chat = spread_of(time_fts5(fts_path, chat, 20));
  compare("lexical, top 5", spread_of(time_retrieve(db_path, chat, qm::RetrievalMode::lexical, 5)),
          fts_chat);
  compare("hybrid, top 5 (pool 20)",
          spread_of(time_retrieve(db_path, chat, qm::RetrievalMode::hybrid, 5)), fts_chat);

  // One message edited and synced, flushed to the disk before the sync returns.
  {
    auto db = qm::open_runs_db(db_path);
    if (!db) die(db.error());
    std::vector<double> edit_ms;
    for (int i = 0; i < 20; ++i) {
      const std::int64_t id = 1 + static_cast<std::int64_t>(random() % library.messages);
      auto st = db->prepare("UPDATE messages SET content = ?1 WHERE id = ?2");
      must(st->bind(1, text_of(words, random, 1200)), "bind");
      must(st->bind(2, id), "bind");
      must(st->run(), "edit");
      start = Clock::now();
      must(qm::sync_message_index(db_path, {.message_ids = {id}}), "sync");
      edit_ms.push_back(ms_since(start));
    }
    print_spread("one message edit synced (fsync), 20 edits", spread_of(edit_ms));
  }

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
