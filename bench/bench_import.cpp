// Figures for `import_ai_export` on generated ChatGPT export archives of about 150 MB (and 500 MB
// with QM_BENCH_LARGE=1): the time until the command answered, when the rows were committed and
// each phase began, when the capsule's index worker had caught up, and the peak memory, each in a
// child process of its own; beside it, the floor in the same run: reading the same zip entry,
// parsing it as one JSON document and inserting the same rows in one transaction into a capsule
// made the same way. Then one conversation of 200,000 nodes.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"

#include "capsule/capsule_commands.h"
#include "export_corpus.h"
#include "knowledge/index_worker.h"
#include "library/export_reader.h"
#include "library/import_writer.h"
#include "library/work_service.h"
#include "library/zip_archive.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Steady clock, so a change of the system's time during a long run cannot bend a figure; fractions
// of a millisecond are kept.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Packs the JSON file as the archive's one entry, named conversations.json. run_floor relies on
// there being just one, since it reads the first entry whatever its name. ZIP_TRUNCATE empties an
// archive left at the same path, so the second export size does not add to the first.
bool write_zip_of(const fs::path& json_path, const fs::path& zip_path) {
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  zip_source_t* source = zip_source_file(archive, json_path.c_str(), 0, -1);
  if (source == nullptr || zip_file_add(archive, "conversations.json", source, 0) < 0) {
    // Drops the archive without writing anything to disk.
    zip_discard(archive);
    return false;
  }
  // libzip reads and compresses the source file only here, so json_path has to exist until this
  // returns; main deletes it afterwards.
  return zip_close(archive) == 0;
}

// A child's figure for the parent: one number in a file.
void note_figure(const fs::path& file, double value) {
  if (std::FILE* out = std::fopen(file.c_str(), "w")) {
    std::fprintf(out, "%f\n", value);
    std::fclose(out);
  }
}
// The way back for a number measured in a child, whose variables the parent cannot see. A file
// that is missing or holds no number reads as 0.
double read_figure(const fs::path& file) {
  double value = 0;
  if (std::FILE* in = std::fopen(file.c_str(), "r")) {
    if (std::fscanf(in, "%lf", &value) != 1) value = 0;
    std::fclose(in);
  }
  return value;
}

// Creates the capsule with its schema if needed, then opens the connection the capsule will share.
// A failure ends the calling process with status 1 instead of returning, so callers need no check.
qm::OpenCapsule open_capsule(const std::string& db_path) {
  if (auto made = qm::init_db(db_path, qm::DbFile::create_if_missing); !made) std::exit(1);
  auto db = qm::open_runs_db(db_path);
  if (!db) std::exit(1);
  return {std::make_shared<const qm::sql::Connection>(std::move(*db)), db_path};
}

// The command as the page calls it, with a sink that notes when each phase first spoke and when
// the rows were committed (the last media event comes right before the commit).
int run_import(const fs::path& archive, const std::string& db_path, const fs::path& figure) {
  // Opened before the clock starts, so making the schema is in none of this function's times;
  // run_floor does the same, which keeps the two comparable.
  qm::OpenCapsule capsule = open_capsule(db_path);
  const auto start = Clock::now();
  std::map<std::string, double> phase_start;
  double media_end = 0;
  std::int64_t events = 0;
  // The callback holds references to the locals above, so it must not be called after this
  // function returns. A phase's first event fixes its start, while each media event with done
  // equal to total overwrites media_end, leaving the last one. An event of 0 out of 0 passes that
  // test too.
  capsule.progress = [&](const qm::ProgressEvent& event) {
    ++events;
    const std::string phase(event.phase);
    if (!phase_start.contains(phase)) phase_start[phase] = ms_since(start);
    if (phase == "media" && event.done == event.total) media_end = ms_since(start);
  };
  // As the program runs it: the index follows the commit on the capsule's worker.
  auto worker = qm::IndexWorker::start(db_path, {});
  capsule.index_follower = worker;
  auto summary = qm::import_ai_export(capsule, "chatgpt", archive);
  // Taken before waiting for the worker, so it holds only what the caller of the command waits
  // for.
  const double answered = ms_since(start);
  if (!summary) {
    std::printf("  import failed: %s\n", summary.error().c_str());
    return 1;
  }
  // Waits at most an hour; on a timeout the time is still printed, marked as not caught up.
  const bool caught_up = worker->wait_until_caught_up(std::chrono::hours(1));
  const double indexed = ms_since(start);
  worker->stop();
  std::printf("  import: rows committed at %8.0f ms; command answered at %8.0f ms\n", media_end,
              answered);
  std::printf("          index caught up at %8.0f ms%s\n", indexed,
              caught_up ? "" : " (not caught up)");
  // The parent gets the commit time, not the answer time, because the floor also ends at its
  // commit and builds no index.
  note_figure(figure, media_end);
  // Indexing the map adds a missing phase with 0, so a phase that never reported prints as 0 ms.
  std::printf(
      "          phases began: reading %.0f ms, writing %.0f ms, media %.0f ms (%lld "
      "progress events)\n",
      phase_start["reading"], phase_start["writing"], phase_start["media"],
      static_cast<long long>(events));
  return 0;
}

// The floor: the plainest code that reads the entry, parses it whole and inserts the same rows.
int run_floor(const fs::path& archive, const std::string& db_path, const fs::path& figure) {
  const qm::OpenCapsule capsule = open_capsule(db_path);
  const qm::sql::Connection& db = capsule.db();
  const auto start = Clock::now();
  auto zip = qm::ZipArchive::open(archive);
  if (!zip) return 1;
  // The unpacked text stays alive beside the parsed document until the function ends, so the
  // floor's peak memory includes both.
  auto text = zip->read(zip->entries().front(), qm::kMaxJsonEntryBytes);
  if (!text) return 1;
  const double read_ms = ms_since(start);
  nlohmann::json document = nlohmann::json::parse(*text);
  const double parsed_ms = ms_since(start);
  auto transaction = qm::sql::Transaction::begin(db);
  if (!transaction) return 1;
  if (!db.exec("INSERT INTO projects (name, description, created_at, origin) VALUES ('floor', "
               "'floor', '2026-01-01T00:00:00+00:00', 'chatgpt')")) {
    return 1;
  }
  const std::int64_t project = db.last_insert_rowid();
  // The three statements are prepared once and bound again for each row, so compiling SQL is not
  // paid per message.
  auto thread = db.prepare(
      "INSERT INTO threads (project_id, title, origin, created_at) VALUES (?1, ?2, 'import', ?3)");
  auto session = db.prepare(
      "INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (?1, ?2, 'Imported "
      "conversation', 'chat')");
  auto message = db.prepare(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!thread || !session || !message) return 1;
  std::int64_t messages = 0;
  for (const nlohmann::json& conversation : document) {
    const std::string created = "2024-01-01T00:00:00+00:00";
    if (!thread->bind(1, project) || !thread->bind(2, conversation["title"].get<std::string>()) ||
        !thread->bind(3, created) || !thread->run()) {
      return 1;
    }
    // The last inserted row is still the thread from just above, so its rowid is the session's
    // thread_id.
    if (!session->bind(1, db.last_insert_rowid()) || !session->bind(2, created) ||
        !session->run()) {
      return 1;
    }
    // Kept in a variable because each message insert below changes the connection's last rowid.
    const std::int64_t session_id = db.last_insert_rowid();
    // The chain from the current node to the root, then root first.
    const nlohmann::json& mapping = conversation["mapping"];
    // Pointers into the parsed document, so no node is copied. With current node n3 the walk
    // collects n3, n2, n1, n0 and the reverse loop inserts n0 first. Only a node without a
    // "parent" key ends the walk: a null parent or an unknown id makes the JSON library throw.
    std::vector<const nlohmann::json*> chain;
    std::string key = conversation["current_node"].get<std::string>();
    for (;;) {
      const nlohmann::json& node = mapping.at(key);
      chain.push_back(&node);
      if (!node.contains("parent")) break;
      key = node["parent"].get<std::string>();
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const nlohmann::json& m = (**it)["message"];
      // get_ref binds the document's own strings without first copying them out, which keeps the
      // floor low.
      if (!message->bind(1, session_id) ||
          !message->bind(2, m["author"]["role"].get_ref<const std::string&>()) ||
          !message->bind(3, m["content"]["parts"][0].get_ref<const std::string&>()) ||
          !message->bind(4, created) || !message->run()) {
        return 1;
      }
      ++messages;
    }
  }
  if (!transaction->commit()) return 1;
  note_figure(figure, ms_since(start));
  // The marks are cumulative, so phases are differences: read at 400, parsed at 1900 and finished
  // at 2600 print as 400, 1500 and 700 ms. The rows' part includes the commit.
  std::printf("  floor:  %8.0f ms (zip read %.0f ms, parse %.0f ms, rows %.0f ms; %lld messages)\n",
              ms_since(start), read_ms, parsed_ms - read_ms, ms_since(start) - parsed_ms,
              static_cast<long long>(messages));
  return 0;
}

// Runs the work through the memory helper for its separate process and drops the memory figure.
// The time therefore includes starting and ending that process.
double timed_ms(const std::function<int()>& work) {
  const auto start = Clock::now();
  (void)peak_rss_mib_of(work);
  return ms_since(start);
}

}  // namespace

int main() {
  // mkdtemp replaces the six X's in place, so the string must be writable and the path is taken
  // from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "qm-bench-import-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  const bool large =
      std::getenv("QM_BENCH_LARGE") && std::string(std::getenv("QM_BENCH_LARGE")) == "1";

  // A fixed seed gives the same exports on every run. The vocabulary and all exports draw from
  // this one generator, so reordering those calls changes the generated text.
  std::mt19937_64 random(35);
  const bench_corpus::Vocabulary words(random);
  // About 0.96 KB of JSON a message: 10,400 conversations of 15 make about 150 MB.
  std::vector<std::pair<const char*, std::size_t>> sizes = {{"150 MB", 10400}};
  // 34,700 conversations of 15 are 520,500 messages, about 500 MB at 0.96 KB each.
  if (large) sizes.push_back({"500 MB", 34700});
  for (const auto& [label, conversations] : sizes) {
    const fs::path json_path = dir / "conversations.json";
    const std::size_t messages = bench_corpus::write_chatgpt_export(
        json_path, words, random, {.conversations = conversations, .messages_each = 15});
    const fs::path archive = dir / "export.zip";
    if (!write_zip_of(json_path, archive)) return 1;
    std::printf("== export of %s: %.0f MB of JSON, %.0f MB zip, %zu conversations, %zu messages\n",
                label, static_cast<double>(fs::file_size(json_path)) / 1e6,
                static_cast<double>(fs::file_size(archive)) / 1e6, conversations, messages);
    // Its size is printed above and the archive is complete, so the space is freed before the
    // capsules are written.
    fs::remove(json_path);
    const fs::path figure = dir / "figure";
    const double import_rss =
        peak_rss_mib_of([&] { return run_import(archive, (dir / "import.db").string(), figure); });
    // Both children write the same figure file, so the import's number must be read before the
    // floor runs.
    const double rows_ms = read_figure(figure);
    std::printf("          peak RSS %.0f MiB\n", import_rss);
    const double floor_rss =
        peak_rss_mib_of([&] { return run_floor(archive, (dir / "floor.db").string(), figure); });
    const double floor_ms = read_figure(figure);
    std::printf("          peak RSS %.0f MiB\n", floor_rss);
    // The times stop at each commit, so 3000 ms beside 2000 ms prints 1.50x. The memory is each
    // child's peak over its whole life, which for the import includes the index worker's run.
    std::printf("  the import's rows beside the floor: %.2fx the time, %.2fx the memory\n",
                rows_ms / floor_ms, import_rss / floor_rss);
    std::error_code ignored;
    fs::remove_all(dir / "import.assets", ignored);
    // SQLite may leave its -wal and -shm files beside a database. All go, so that the next size
    // starts from new capsules; removing an absent file is no error.
    for (const char* name : {"import.db", "floor.db"}) {
      fs::remove(dir / name);
      fs::remove(dir / (std::string(name) + "-wal"));
      fs::remove(dir / (std::string(name) + "-shm"));
    }
  }

  // One conversation of 200,000 nodes in a chain.
  constexpr int kNodes = 200000;
  // The current node is the last one, n199999, so the reader has to follow 199,999 parent links to
  // reach the root.
  std::string text = R"([{"title": "Long", "current_node": "n)" + std::to_string(kNodes - 1) +
                     R"(", "mapping": {)";
  for (int i = 0; i < kNodes; ++i) {
    const std::string id = std::to_string(i);
    if (i > 0) text += ',';
    // Node 0 gets no parent and is the root; node 1 gets parent "n0", role assistant and text
    // "message 1". Even nodes are the user's. The JSON itself stays shallow: the chain's depth
    // lies only in the ids.
    text += "\"n" + id + "\": {" +
            (i > 0 ? "\"parent\": \"n" + std::to_string(i - 1) + "\", " : "") +
            R"("message": {"author": {"role": ")" + (i % 2 ? "assistant" : "user") +
            R"("}, "content": {"parts": ["message )" + id + "\"]}}}";
  }
  text += "}}]";
  const auto parse_start = Clock::now();
  // Both parses take the same text from memory in this process, so neither figure contains zip or
  // disk time.
  auto read = qm::parse_chatgpt_conversations(text);
  const double parse_ms = ms_since(parse_start);
  const auto whole_start = Clock::now();
  const nlohmann::json whole = nlohmann::json::parse(text);
  const double whole_ms = ms_since(whole_start);
  std::printf(
      "one conversation of %d nodes (%.1f MB): read %.0f ms (%zu messages) beside a "
      "whole-document parse %.0f ms: %.2fx\n",
      kNodes, static_cast<double>(text.size()) / 1e6, parse_ms,
      read ? (*read)[0].messages.size() : 0, whole_ms, parse_ms / whole_ms);
  const fs::path long_json = dir / "long.json";
  {
    std::FILE* out = std::fopen(long_json.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  const fs::path long_zip = dir / "long.zip";
  if (!write_zip_of(long_json, long_zip)) return 1;
  // Calls the ingest step directly with no index worker, so no indexing is waited for. Unlike in
  // run_import, the time includes creating the capsule.
  const double long_ms = timed_ms([&] {
    auto capsule = open_capsule((dir / "long.db").string());
    return qm::ingest_ai_export(capsule.db(), capsule.db_path, "chatgpt", long_zip) ? 0 : 1;
  });
  std::printf("  its import's rows (%.1f MB zip, in a process of its own): %.0f ms\n",
              static_cast<double>(fs::file_size(long_zip)) / 1e6, long_ms);

  std::error_code ignored;
  // With the error code given, a failed clean-up does not throw after the figures are printed.
  fs::remove_all(dir, ignored);
  return 0;
}
