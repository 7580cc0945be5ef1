// Figures for the logged chat turn: `send_message_and_log_run` through the dispatcher on a
// capsule of 120,000 messages (about 1,000,000 with QM_BENCH_LARGE=1), all told (the turn's
// transaction and the index sync of its new message), with median and p95; beside it the
// transaction alone on the open capsule's held connection, its statements rolled back instead of
// committed (no disk syncs), the transaction on a connection opened for it (as every store
// operation once opened its own), the transaction on a copy of the capsule that commits through the
// rollback journal (the held connection commits through the write-ahead log), and the one full
// index build that the turn would cost if it rebuilt the index instead of syncing its message.
//
// Messages are short (10-40 words) by default, so the run stays short; QM_BENCH_RUNS_WORDS=200
// gives messages of about the size of real chat turns. QM_BENCH_RUNS_TURNS sets the number of
// turns timed (default 40).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capsule/capsule_commands.h"
#include "commands/dispatcher.h"
#include "knowledge/index_flush.h"
#include "knowledge/message_index.h"
#include "runs/logged_turn.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProjects = 100;
constexpr int kThreadsPerProject = 12;
constexpr int kSessionsPerThread = 2;
constexpr int kSourcesPerTurn = 8;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

constexpr int kSessions = kProjects * kThreadsPerProject * kSessionsPerThread;

// As many messages in every session, over the same threads at either size, so that the two sizes
// differ in messages alone.
int messages_asked() {
  const char* large = std::getenv("QM_BENCH_LARGE");
  const int asked = large != nullptr && std::string(large) == "1" ? 1'000'000 : 120'000;
  return asked / kSessions * kSessions;
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  std::printf("%-34s median %8.2f ms   p95 %8.2f ms   (%zu runs)\n", what, at(0.5), at(0.95),
              samples.size());
}

// Words from a fixed made-up vocabulary with a skewed choice, so a few terms are common and
// most are rare, as in real text.
class Text {
 public:
  explicit Text(unsigned seed) : random_(seed) {
    const char* syllables[] = {"ka",  "lo", "mi", "ren", "sa",  "tor", "vel", "qua", "zin", "pe",
                               "dra", "nu", "fi", "gor", "hal", "ix",  "jo",  "bre", "cy",  "wen"};
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      for (int n = 2 + i % 3, k = i; n > 0; --n, k /= 20) word += syllables[k % 20];
      vocabulary_.push_back(word);
    }
  }
  std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const double u = std::uniform_real_distribution<double>(0, 1)(random_);
      const auto index =
          static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary_.size()));
      if (i > 0) out += ' ';
      out += vocabulary_[std::min(index, vocabulary_.size() - 1)];
    }
    return out;
  }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  std::mt19937 random_;
  std::vector<std::string> vocabulary_;
};

// The library rows straight into the capsule file, in one transaction.
bool seed(const std::string& db_path, Text& text, int messages, int max_words,
          std::vector<std::int64_t>& threads) {
  auto db = qm::open_capsule_db(db_path);
  if (!db) return false;
  auto tx = qm::sql::Transaction::begin(*db);
  if (!tx) return false;
  auto project =
      db->prepare("INSERT INTO projects (name, created_at, origin) VALUES (?1, ?2, 'chatgpt')");
  auto thread = db->prepare(
      "INSERT INTO threads (project_id, title, origin, created_at) VALUES (?1, ?2, 'import', ?3)");
  auto session = db->prepare(
      "INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (?1, ?2, NULL, 'chat')");
  auto message = db->prepare(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!project || !thread || !session || !message) return false;
  const std::string when = "2026-01-01T00:00:00+00:00";
  int written = 0;
  for (int p = 0; p < kProjects; ++p) {
    const qm::sql::Param pp[] = {"Project " + text.words(2), when};
    if (!project->bind_all(pp) || !project->run()) return false;
    const auto project_id = db->last_insert_rowid();
    for (int t = 0; t < kThreadsPerProject; ++t) {
      const qm::sql::Param tp[] = {project_id, text.words(5), when};
      if (!thread->bind_all(tp) || !thread->run()) return false;
      threads.push_back(db->last_insert_rowid());
      for (int s = 0; s < kSessionsPerThread; ++s) {
        const qm::sql::Param sp[] = {threads.back(), when};
        if (!session->bind_all(sp) || !session->run()) return false;
        const auto session_id = db->last_insert_rowid();
        const int per_session = messages / kSessions;
        for (int m = 0; m < per_session; ++m, ++written) {
          const qm::sql::Param mp[] = {session_id, std::string(m % 2 == 0 ? "user" : "assistant"),
                                       text.words(text.between(10, max_words)), when};
          if (!message->bind_all(mp) || !message->run()) return false;
        }
      }
    }
  }
  return written == messages && tx->commit();
}

nlohmann::json turn_request(Text& text, int messages, const std::vector<std::int64_t>& threads) {
  nlohmann::json sources = nlohmann::json::array();
  for (int i = 0; i < kSourcesPerTurn; ++i) {
    sources.push_back({{"message_id", text.between(1, messages)}, {"score", 0.5}, {"rank", i + 1}});
  }
  return {
      {"thread_id",
       threads[static_cast<std::size_t>(text.between(0, static_cast<int>(threads.size()) - 1))]},
      {"role", "user"},
      {"content", text.words(40)},
      {"mode", "local"},
      {"provider", "local-ollama"},
      {"model", "llama3"},
      {"request_json", nlohmann::json{{"prompt", text.words(200)}}.dump()},
      {"context_pack", text.words(600)},
      {"retrieval_json", "{\"hit_count\":8,\"mode\":\"lexical\"}"},
      {"finish_status", "running"},
      {"sources", sources},
      {"log_message", "chat turn logged"}};
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-runs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = pattern;
  const int max_words = env_int("QM_BENCH_RUNS_WORDS", 40);
  const int messages = messages_asked();
  const int turns = env_int("QM_BENCH_RUNS_TURNS", 40);
  int status = 0;
  {
    const qm::AppHandle app{root / "app"};
    qm::ManagedState state;
    auto created = qm::create_capsule(app, state, "bench.db", "pw");
    if (!created) {
      std::fprintf(stderr, "create failed: %s\n", created.error().c_str());
      return 1;
    }
    const std::string db_path = *qm::active_capsule_path(state);
    Text text(20261216);
    std::vector<std::int64_t> threads;
    if (!seed(db_path, text, messages, max_words, threads)) {
      std::fprintf(stderr, "seeding failed\n");
      status = 1;
    }

    const auto build_start = Clock::now();
    if (status == 0) {
      if (auto built = qm::rebuild_fulltext_index(*qm::borrow_open_capsule(state)); !built) {
        std::fprintf(stderr, "index build failed: %s\n", built.error().c_str());
        status = 1;
      }
    }
    const double build_ms = milliseconds(Clock::now() - build_start);

    qm::CommandContext ctx{app, state};
    std::vector<double> turn_ms;
    for (int i = 0; i < turns && status == 0; ++i) {
      const qm::Invoke invoke{
          "send_message_and_log_run", {{"req", turn_request(text, messages, threads)}}, false};
      const auto start = Clock::now();
      auto reply = qm::dispatch_command(ctx, invoke);
      turn_ms.push_back(milliseconds(Clock::now() - start));
      if (!reply || !reply->ok) {
        std::fprintf(stderr, "turn failed: %s\n", reply ? reply->text.c_str() : "no command");
        status = 1;
      }
    }

    // The transaction alone on the connection the open capsule holds, and beside it on a
    // connection opened for the turn, as each store operation used to open its own.
    const auto time_transactions = [&](auto&& connection_for_turn) {
      std::vector<double> samples;
      for (int i = 0; i < turns && status == 0; ++i) {
        auto req =
            qm::read_value<qm::SendMessageAndLogRunRequest>(turn_request(text, messages, threads));
        const auto start = Clock::now();
        auto logged = connection_for_turn(
            [&](const qm::sql::Connection& db) { return qm::log_message_and_run(db, *req); });
        samples.push_back(milliseconds(Clock::now() - start));
        if (!logged) {
          std::fprintf(stderr, "transaction failed: %s\n", logged.error().c_str());
          status = 1;
        }
      }
      return samples;
    };
    const std::vector<double> transaction_ms =
        time_transactions([&](auto&& log) { return log(*state.capsule.db); });
    // The same turn inside an outer transaction that is then rolled back: its statements without
    // the commit's journal and file syncs.
    const std::vector<double> rolled_back_ms =
        time_transactions([&](auto&& log) -> qm::Result<qm::LoggedMessageResult> {
          auto outer = qm::sql::Transaction::begin(*state.capsule.db);
          if (!outer) return outer.failure();
          return log(*state.capsule.db);
        });
    const std::vector<double> fresh_connection_ms =
        time_transactions([&](auto&& log) -> qm::Result<qm::LoggedMessageResult> {
          auto db = qm::open_runs_db(db_path);
          if (!db) return db.failure();
          return log(*db);
        });

    // Beside it, the same turn on a copy of the capsule that commits through the rollback journal,
    // as the open capsule's connection did before it took the write-ahead log.
    const std::filesystem::path journal_copy = root / "journal-copy.db";
    std::vector<double> journal_ms;
    if (status == 0) {
      const std::string into = "VACUUM INTO '" + journal_copy.string() + "'";
      auto copied = state.capsule.db->exec(into);
      auto copy = copied ? qm::open_runs_db(journal_copy)
                         : qm::Result<qm::sql::Connection>(copied.failure());
      if (copy && !copy->exec("PRAGMA journal_mode = DELETE;")) copy = qm::fail("journal mode");
      if (!copy) {
        std::fprintf(stderr, "journal copy failed: %s\n", copy.error().c_str());
        status = 1;
      } else {
        journal_ms = time_transactions([&](auto&& log) { return log(*copy); });
      }
    }

    // The sync of one message appended outside any command, and the flush that the folder gets
    // after it (timed apart: the command does not wait for it).
    std::vector<double> sync_ms, flush_ms;
    for (int i = 0; i < turns && status == 0; ++i) {
      auto req =
          qm::read_value<qm::SendMessageAndLogRunRequest>(turn_request(text, messages, threads));
      auto logged = qm::log_message_and_run(*state.capsule.db, *req);
      if (!logged) {
        std::fprintf(stderr, "transaction failed: %s\n", logged.error().c_str());
        status = 1;
        break;
      }
      const auto start = Clock::now();
      auto synced = qm::sync_message_index(*qm::borrow_open_capsule(state),
                                           {.message_ids = {logged->message_id}});
      const auto synced_at = Clock::now();
      qm::index_flush::flush_pending();
      sync_ms.push_back(milliseconds(synced_at - start));
      flush_ms.push_back(milliseconds(Clock::now() - synced_at));
      if (!synced) {
        std::fprintf(stderr, "sync failed: %s\n", synced.error().c_str());
        status = 1;
      }
    }

    if (status == 0) {
      std::printf("capsule: %d messages of 10-%d words, %zu threads\n", messages, max_words,
                  threads.size());
      report("logged turn, all told", turn_ms);
      report("logged turn, transaction alone", transaction_ms);
      report("  its statements, rolled back", rolled_back_ms);
      report("  on a connection of its own", fresh_connection_ms);
      report("  through the rollback journal", journal_ms);
      report("index sync of one message", sync_ms);
      report("  the folder's flush after it", flush_ms);
      const auto median = [](std::vector<double> samples) {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
      };
      std::printf("%-34s %8.2fx the median on the held connection\n", "  a connection of its own",
                  median(fresh_connection_ms) / median(transaction_ms));
      std::printf("%-34s %8.2fx the median through the write-ahead log\n", "  the rollback journal",
                  median(journal_ms) / median(transaction_ms));
      std::sort(turn_ms.begin(), turn_ms.end());
      std::printf(
          "%-34s %8.0f ms once; a turn that rebuilt the index would cost %.0fx the "
          "median turn\n",
          "full index build", build_ms, build_ms / turn_ms[turn_ms.size() / 2]);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
