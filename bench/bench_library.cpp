// Figures for the conversation library on a generated export of about 150 MB (8,000
// conversations of 15 messages, plus one of 2,000): the import split into reading, writing rows
// and the index build, with the peak memory (RSS) of each import measured in a child process of
// its own; beside the streaming read, a whole-document parse of the same file as the peer.
// Then, on the imported capsule: one message edit with its index sync, listing the 8,000
// threads, reading the 2,000-message thread and the project overview.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

#include "knowledge/message_index.h"
#include "library/export_reader.h"
#include "library/import_writer.h"
#include "library/library_store.h"
#include "library/work_service.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The generators loop up to and including this index, so an export holds 8,001 conversations:
// 8,000 short ones and, last, the long one. That makes 8,000 × 15 + 2,000 = 122,000 messages, and
// at about 1,200 bytes each roughly 146 MB of text.
constexpr int kConversations = 8000;
constexpr int kMessagesEach = 15;
// Must differ from kMessagesEach, because main finds the long thread again by this message count
// alone.
constexpr int kBigThreadMessages = 2000;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Deterministic filler text of about `bytes` bytes.
std::string words(unsigned& seed, std::size_t bytes) {
  // The modulus 18 below has to match the number of words listed here.
  static const char* kWords[] = {"plan",   "launch", "budget", "review", "garden", "python",
                                 "design", "memory", "travel", "coffee", "market", "signal",
                                 "query",  "index",  "thread", "answer", "window", "rocket"};
  std::string text;
  while (text.size() < bytes) {
    // A linear congruential step that relies on unsigned wrap-around. The picks use the higher
    // bits, since the low bits of such a generator repeat after short periods. The seed is the
    // caller's, so successive messages get different text while each run produces the same file.
    seed = seed * 1103515245u + 12345u;
    // The size is checked only between words, so a text can overshoot by up to 7 bytes: at 1,199
    // bytes, a six-letter word with ". " ends it at 1,207.
    text += kWords[(seed >> 16) % 18];
    text += (seed >> 8) % 11 == 0 ? ". " : " ";
  }
  return text;
}

// Builds and dumps one conversation at a time, so the generator never holds the whole export in
// memory.
void write_chatgpt(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  unsigned seed = 7;
  out << "[";
  for (int c = 0; c <= kConversations; ++c) {
    const int count = c == kConversations ? kBigThreadMessages : kMessagesEach;
    nlohmann::json mapping = nlohmann::json::object();
    for (int m = 0; m < count; ++m) {
      // Conversations start 100 seconds apart and messages are one second apart, so message 14 of
      // conversation 3 gets 1700000314 and conversation 4 starts at 1700000400. The 2,000-message
      // conversation outruns that gap, but it is the last and overlaps nothing.
      nlohmann::json node = {
          {"message",
           {{"author", {{"role", m % 2 ? "assistant" : "user"}}},
            {"create_time", 1700000000 + c * 100 + m},
            {"content", {{"content_type", "text"}, {"parts", {words(seed, 1200)}}}}}}};
      // Node 0 has no parent, and the others point to the one before, which gives a single chain
      // without branches from current_node back to n0. The links matter because nlohmann::json
      // sorts object keys: n10 is written before n2, so file order is not message order.
      if (m > 0) node["parent"] = "n" + std::to_string(m - 1);
      mapping["n" + std::to_string(m)] = std::move(node);
    }
    const nlohmann::json conversation = {{"title", "Conversation " + std::to_string(c)},
                                         {"create_time", 1700000000 + c * 100},
                                         {"current_node", "n" + std::to_string(count - 1)},
                                         {"mapping", std::move(mapping)}};
    out << (c ? "," : "") << conversation.dump();
  }
  out << "]";
}

// Here the messages are a flat array and share one timestamp, so their order is carried by array
// position alone. The seed differs from the one in write_chatgpt, so the two exports hold
// different text.
void write_claude(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  unsigned seed = 11;
  out << "[";
  for (int c = 0; c <= kConversations; ++c) {
    const int count = c == kConversations ? kBigThreadMessages : kMessagesEach;
    nlohmann::json messages = nlohmann::json::array();
    for (int m = 0; m < count; ++m) {
      messages.push_back({{"sender", m % 2 ? "assistant" : "human"},
                          {"text", words(seed, 1200)},
                          {"created_at", "2024-01-01T00:00:00Z"}});
    }
    const nlohmann::json conversation = {{"name", "Conversation " + std::to_string(c)},
                                         {"created_at", "2024-01-01T00:00:00Z"},
                                         {"chat_messages", std::move(messages)}};
    out << (c ? "," : "") << conversation.dump();
  }
  out << "]";
}

// The capsule as the program holds it while it is open: one connection, borrowed by every call.
qm::OpenCapsule open_bench_capsule(const std::string& db_path) {
  auto db = qm::open_runs_db(db_path);
  if (!db) {
    std::printf("  open failed: %s\n", db.error().c_str());
    std::exit(1);
  }
  // The connection is moved out of the result into a shared pointer held by the capsule, so
  // references taken from capsule.db() must not outlive it.
  return {std::make_shared<const qm::sql::Connection>(std::move(*db)), db_path};
}

// Returns 0 on success and 1 on any failure, which main passes on as the result of the measured
// child. The ids filled in by the row insert are what the index build then works on.
int import_into(const std::string& provider, const fs::path& export_path,
                const std::string& db_path) {
  // Creating the database happens before the clock starts, while opening the connection falls into
  // the "rows" time.
  if (auto made = qm::init_db(db_path, qm::DbFile::create_if_missing); !made) return 1;
  const auto t0 = Clock::now();
  // Any provider name other than "chatgpt" goes to the Claude reader.
  auto read = provider == "chatgpt" ? qm::read_chatgpt_export(export_path)
                                    : qm::read_claude_export(export_path);
  if (!read) {
    std::printf("  read failed: %s\n", read.error().c_str());
    return 1;
  }
  const auto t1 = Clock::now();
  std::vector<std::int64_t> ids;
  const qm::OpenCapsule capsule = open_bench_capsule(db_path);
  {
    // The inner scope ends the transaction object before t2 is taken, so the commit counts as row
    // writing and the index build starts on committed rows. The commit is attempted only if the
    // insert returned a project.
    auto transaction = qm::sql::Transaction::begin(capsule.db());
    auto project = qm::insert_imported_conversations(capsule.db(), provider, provider + " import",
                                                     "bench", read->conversations, ids);
    if (!project || !transaction->commit()) return 1;
  }
  const auto t2 = Clock::now();
  // The parsed conversations in `read` are still alive here, so the peak memory of an import
  // includes them alongside the index build.
  if (auto built = qm::sync_message_index(capsule, {.message_ids = ids}); !built) {
    std::printf("  index failed: %s\n", built.error().c_str());
    return 1;
  }
  const auto t3 = Clock::now();
  std::printf("  %-8s read %8.0f ms   rows %8.0f ms (%zu messages)   index build %8.0f ms\n",
              provider.c_str(), ms(t1 - t0), ms(t2 - t1), ids.size(), ms(t3 - t2));
  return 0;
}

// Needs at least one run, as an empty sample list has no element to return. With an even count it
// takes the upper of the two middle values: for 20 runs, the 11th smallest.
double median_ms(int runs, const std::function<void()>& once) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    once();
    samples.push_back(ms(Clock::now() - t0));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "qm-bench-library-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable string
  // and is turned into a path only after the call.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());

  const fs::path chatgpt = dir / "conversations.json";
  const fs::path claude = dir / "claude.json";
  write_chatgpt(chatgpt);
  write_claude(claude);
  std::printf("generated: ChatGPT %.0f MB, Claude %.0f MB, %d conversations, %d messages in each\n",
              static_cast<double>(fs::file_size(chatgpt)) / 1e6,
              static_cast<double>(fs::file_size(claude)) / 1e6, kConversations + 1,
              kConversations * kMessagesEach + kBigThreadMessages);

  const std::string chatgpt_db = (dir / "chatgpt.db").string();
  for (const auto& [provider, path, db] :
       {std::tuple{std::string("chatgpt"), chatgpt, chatgpt_db},
        std::tuple{std::string("claude"), claude, (dir / "claude.db").string()}}) {
    // The init-captures give the lambda its own names for the structured bindings, which C++17
    // does not allow a lambda to capture directly.
    const double rss =
        peak_rss_mib_of([&, p = provider, e = path, d = db] { return import_into(p, e, d); });
    std::printf("  %-8s peak RSS of the whole import: %.0f MiB (aim: under 1024)\n",
                provider.c_str(), rss);
  }
  // Both this child and the next load the file through read_export_file_text, so the difference
  // between them comes from parsing, not from reading the file.
  const double streamed = peak_rss_mib_of([&] {
    auto read = qm::parse_chatgpt_conversations(*qm::read_export_file_text(chatgpt, ""));
    return read ? 0 : 1;
  });
  const double whole = peak_rss_mib_of([&] {
    const std::string text = *qm::read_export_file_text(chatgpt, "");
    const nlohmann::json document = nlohmann::json::parse(text);
    return document.is_array() ? 0 : 1;
  });
  std::printf(
      "ChatGPT read, peak RSS: streaming %.0f MiB, whole-document parse %.0f MiB "
      "(ratio %.2f)\n",
      streamed, whole, whole / streamed);

  // The capsule of the ChatGPT import: one project of 8,001 threads.
  const qm::OpenCapsule capsule = open_bench_capsule(chatgpt_db);
  // The capsule is opened only after the last child measurement, so no child starts with a live
  // database connection of its parent.
  const qm::sql::Connection& db = capsule.db();
  // Read before "Work" is created below, while the imported project is the one to be found at the
  // front.
  const auto projects = qm::list_projects(db);
  const std::int64_t project = projects->front().id;
  auto threads = qm::list_threads(db, project);
  std::int64_t big_thread = 0;
  for (const auto& t : *threads) {
    if (t.message_count == kBigThreadMessages) big_thread = t.id;
  }
  // The edited message lives in a project of its own, so the imported threads keep their counts,
  // while its index sync runs on the capsule that holds the 122,000 imported messages.
  auto manual = qm::create_project(db, "Work");
  auto thread = qm::create_manual_thread(db, manual->id, "Notes");
  auto message = qm::append_message_to_thread(capsule, thread->id, "user", "first");
  int edit = 0;
  const auto figures = [&](const char* heading) {
    std::printf("%s (median of 20; aim: each under 50 ms):\n", heading);
    // The median is computed as an argument, before printf writes, so any "edit failed" lines
    // appear above this figure. The counter gives every run new content, "edit 1" to "edit 20", so
    // no run rewrites the same text.
    std::printf("  message edit with index sync      %8.2f ms\n", median_ms(20, [&] {
                  auto done = qm::update_message_content(capsule, message->id,
                                                         "edit " + std::to_string(++edit));
                  if (!done) std::printf("  edit failed: %s\n", done.error().c_str());
                }));
    // Times the sync call by itself, with the message staying at its last edited content
    // throughout.
    std::printf("    of which the index sync         %8.2f ms\n", median_ms(20, [&] {
                  (void)qm::sync_message_index(capsule, {.message_ids = {message->id}});
                }));
    std::printf("  list_threads (%zu threads)        %8.2f ms\n", threads->size(),
                median_ms(20, [&] { (void)qm::list_threads(db, project); }));
    std::printf("  get_thread_messages (%d)         %8.2f ms\n", kBigThreadMessages,
                median_ms(20, [&] { (void)qm::get_thread_messages(db, big_thread); }));
    std::printf("  project overview                  %8.2f ms\n",
                median_ms(20, [&] { (void)qm::get_project_workspace_overview(db, project); }));
  };
  // Has to run before the large project is seeded, or the figures would describe a capsule with a
  // million more messages.
  figures("on that capsule");

  // A project of 10,000 threads holding 1,000,000 messages, as a large archive has them: the
  // thread list beside counting its messages through the join, as the list did before the counts
  // were kept.
  constexpr int kLargeThreads = 10000;
  constexpr int kLargeMessages = 1000000;
  const auto seed_start = Clock::now();
  auto large = qm::create_project(db, "Large archive");
  // Threads get ids 900001 to 910000, and each session reuses its thread's id, so that range must
  // be free in both tables. Messages are dealt out by x % 10000: x = 1 goes to session 900002 and
  // x = 10000 to 900001, giving every thread exactly 100.
  const std::string seed =
      "BEGIN;"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
      std::to_string(kLargeThreads) +
      ") INSERT INTO threads (id, project_id, title, origin, created_at) SELECT 900000 + x, " +
      std::to_string(large->id) +
      ", 'Thread ' || x, 'import', '2025-01-01T00:00:00+00:00' FROM n;"
      "INSERT INTO sessions (id, thread_id, started_at, kind) SELECT id, id, created_at, 'chat' "
      "FROM threads WHERE project_id = " +
      std::to_string(large->id) +
      ";"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
      std::to_string(kLargeMessages) +
      ") INSERT INTO messages (session_id, role, content, created_at) SELECT 900001 + (x % " +
      std::to_string(kLargeThreads) +
      "), 'user', 'message ' || x, '2025-01-01T00:00:00+00:00' FROM n;"
      "COMMIT;";
  if (auto seeded = db.exec(seed); !seeded) {
    std::printf("seeding failed: %s\n", seeded.error().c_str());
    return 1;
  }
  std::printf("a project of %d threads and %d messages, written in %.1f s:\n", kLargeThreads,
              kLargeMessages, ms(Clock::now() - seed_start) / 1000.0);
  const double listed = median_ms(20, [&] { (void)qm::list_threads(db, large->id); });
  // The left joins keep threads without sessions or messages, and COUNT(m.id) skips nulls, so
  // those would count as 0. The statement is prepared once, outside the timed runs.
  auto joined = db.prepare(
      "SELECT t.id, t.title, t.created_at, t.origin, COUNT(m.id) FROM threads t "
      "LEFT JOIN sessions s ON s.thread_id = t.id LEFT JOIN messages m ON m.session_id = s.id "
      "WHERE t.project_id = ?1 GROUP BY t.id ORDER BY t.created_at DESC");
  const double counted = median_ms(20, [&] {
    // Each run has to rewind the finished statement before it can be bound and stepped again.
    joined->reset();
    (void)joined->bind(1, large->id);
    // Steps through all 10,000 rows, so the time covers the full result and not just the first
    // row.
    while (*joined->step()) {
    }
  });
  std::printf("  list_threads                      %8.2f ms (aim: under 100 ms)\n", listed);
  std::printf("  counting through the join          %8.2f ms (ratio %.1fx)\n", counted,
              counted / listed);
  std::printf("  project overview                  %8.2f ms\n",
              median_ms(20, [&] { (void)qm::get_project_workspace_overview(db, large->id); }));

  // The error_code overload does not throw, so a failed cleanup leaves the exit code at 0. The
  // capsule is still open at this point, which POSIX permits when its files are unlinked.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
