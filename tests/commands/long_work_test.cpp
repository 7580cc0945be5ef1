// The long-work lane: a long command runs beside the command thread on a connection of its own,
// and what may not run beside it is refused with a text naming it. A connection of the test holds
// the capsule's write lock where the import would hold it mid-transaction, so the lane stays busy
// for exactly as long as the test needs.

#include "commands/long_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "knowledge/index_worker.h"
#include "storage/db.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// One answer given on another thread, waited for by condition.
class Answer {
 public:
  LongWorkLane::Done receiver() {
    // Notified under the lock: the waiter may destroy this as soon as it can take the lock.
    return [this](CommandReply reply) {
      std::lock_guard lock(mutex_);
      reply_ = std::move(reply);
      given_.notify_all();
    };
  }
  CommandReply wait() {
    std::unique_lock lock(mutex_);
    const bool given =
        given_.wait_for(lock, std::chrono::seconds(60), [&] { return reply_.has_value(); });
    EXPECT_TRUE(given) << "no answer came";
    return reply_.value_or(CommandReply::error("no answer"));
  }
  bool given() {
    std::lock_guard lock(mutex_);
    return reply_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<CommandReply> reply_;
};

constexpr const char* kExport = R"([{"title": "Garden", "create_time": 1700000000,
  "current_node": "b", "mapping": {
    "a": {"parent": null, "message": {"author": {"role": "user"}, "create_time": 1700000000,
          "content": {"parts": ["raised beds"]}}},
    "b": {"parent": "a", "message": {"author": {"role": "assistant"}, "create_time": 1700000001,
          "content": {"parts": ["they drain well"]}}}}}])";

class LongWork : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx_.call("create_capsule", {{"path", "lane.db"}, {"passphrase", "pw"}}).ok);
    export_path_ = fx_.data_dir() / "conversations.json";
    std::ofstream(export_path_) << kExport;
  }

  // As the command thread hands a call over: a long one starts on the lane (nothing answered
  // here), any other runs here.
  std::optional<CommandReply> send(const std::string& name, json args, Answer* answer = nullptr) {
    Invoke invoke{name, std::move(args), false};
    return lane_.run_or_start(invoke,
                              answer ? answer->receiver() : LongWorkLane::Done([](CommandReply) {}),
                              [&] { return fx_.call(name, invoke.payload); });
  }

  json import_args() const { return {{"provider", "chatgpt"}, {"path", export_path_.string()}}; }

  // A connection holding the capsule's write lock, as an import does inside its transaction.
  sql::Connection hold_write_lock() {
    auto path = active_capsule_path(fx_.state());
    EXPECT_TRUE(path);
    auto db = open_capsule_db(*path);
    EXPECT_TRUE(db) << db.error();
    EXPECT_TRUE(db->exec("BEGIN IMMEDIATE;"));
    return std::move(*db);
  }

  // A copy of the capsule as it is (no project yet), then a project committed to the capsule:
  // the copy is the file to put in its place. Answers the copy's path.
  std::filesystem::path copy_then_add_a_project(const std::string& path) {
    const std::filesystem::path copy = path + ".replacement";
    std::filesystem::copy_file(path, copy);
    auto project = send("create_project", {{"name", "Work"}});
    EXPECT_TRUE(project && project->ok) << (project ? project->text : "");
    return copy;
  }

  CommandFixture fx_;
  LongWorkLane lane_{fx_.context()};
  std::filesystem::path export_path_;
};

TEST_F(LongWork, OtherCommandsAnswerWhileAnImportRunsAndWhatCannotRunBesideItIsRefused) {
  sql::Connection blocker = hold_write_lock();
  Answer imported;
  EXPECT_EQ(send("import_ai_export", import_args(), &imported), std::nullopt);
  EXPECT_TRUE(lane_.busy());

  const std::string busy = "An import is running; wait for it to finish or cancel it";
  struct Case {
    std::string name;
    json args;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"list_projects", json::object(), true, "[]"},
      {"get_capsule_status", json::object(), true, ""},
      {"import_ai_export", import_args(), false, busy},
      {"rebuild_fulltext_index", json::object(), false, busy},
      {"open_capsule", {{"path", "lane.db"}, {"passphrase", "pw"}}, false, busy},
      {"create_capsule", {{"path", "other.db"}, {"passphrase", "pw"}}, false, busy},
      // Refused at once rather than after the lock's wait.
      {"create_project",
       {{"name", "Work"}},
       false,
       "An import is running; this change can be made once it has finished"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = send(c.name, c.args);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->ok, c.ok) << c.name << ": " << reply->text;
    if (!c.text.empty()) {
      EXPECT_EQ(reply->text, c.text) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
  }
  EXPECT_FALSE(imported.given());

  ASSERT_TRUE(blocker.exec("COMMIT;"));
  const CommandReply reply = imported.wait();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(json::parse(reply.text), "Imported 1 ChatGPT conversations and 0 media assets.");
  EXPECT_FALSE(lane_.busy());
  // The lane is free again for writes and the next long command.
  auto project = send("create_project", {{"name", "Work"}});
  ASSERT_TRUE(project && project->ok) << (project ? project->text : "");
  Answer rebuilt;
  EXPECT_EQ(send("rebuild_fulltext_index", json::object(), &rebuilt), std::nullopt);
  const CommandReply rebuild = rebuilt.wait();
  EXPECT_TRUE(rebuild.ok) << rebuild.text;
  const json projects = json::parse(send("list_projects", json::object())->text);
  EXPECT_EQ(projects.size(), 2u);
}

// A file put in the capsule's place is refused without a connection of the lane's on it: one would
// take the old file's log, still under the path's names, for the new file's and copy it in.
TEST_F(LongWork, AFileInTheCapsulesPlaceIsRefusedWithoutTakingTheOldLog) {
  const auto path = active_capsule_path(fx_.state());
  ASSERT_TRUE(path);
  const std::filesystem::path replacement = copy_then_add_a_project(*path);
  // The index worker follows the commit on a connection of its own: done, it leaves the log alone
  // while the test swaps the file and clears what the old one left.
  auto open = borrow_open_capsule(fx_.state());
  ASSERT_TRUE(open) << open.error();
  if (auto* worker = index_worker_of(*open)) {
    ASSERT_TRUE(worker->wait_until_caught_up(std::chrono::seconds(60)));
  }
  std::filesystem::rename(replacement, *path);

  Answer imported;
  ASSERT_EQ(send("import_ai_export", import_args(), &imported), std::nullopt);
  const CommandReply reply = imported.wait();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, kCapsuleFileChangedText);
  // Reopening the capsule removes what the old file left beside the path.
  remove_database_side_files(*path);
  auto db = open_capsule_db(*path);
  ASSERT_TRUE(db) << db.error();
  auto count = db->prepare("SELECT count(*) FROM projects");
  ASSERT_TRUE(count);
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(sqlite3_column_int64(count->handle(), 0), 0);
}

// The same file put in the capsule's place, then the capsule opened again as the page opens it:
// whatever the old file's connections leave beside the path, the new file shows its own rows.
TEST_F(LongWork, ReopeningAfterTheFileWasReplacedShowsTheNewFile) {
  const auto path = active_capsule_path(fx_.state());
  ASSERT_TRUE(path);
  const std::filesystem::path replacement = copy_then_add_a_project(*path);
  std::filesystem::rename(replacement, *path);

  auto reopened = send("open_capsule", {{"path", "lane.db"}, {"passphrase", "pw"}});
  ASSERT_TRUE(reopened && reopened->ok) << (reopened ? reopened->text : "");
  auto projects = send("list_projects", json::object());
  ASSERT_TRUE(projects && projects->ok) << (projects ? projects->text : "");
  EXPECT_EQ(json::parse(projects->text), json::array());
  auto made = send("create_project", {{"name", "After"}});
  ASSERT_TRUE(made && made->ok) << (made ? made->text : "");
  auto db = open_capsule_db(*path);
  ASSERT_TRUE(db) << db.error();
  auto names = db->prepare("SELECT group_concat(name) FROM projects");
  ASSERT_TRUE(names);
  ASSERT_TRUE(*names->step());
  auto listed = sql::column_text(names->handle(), 0);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, "After");
}

TEST_F(LongWork, EachLongCommandGetsAFreshStopFlagThatCancelReaches) {
  lane_.cancel();  // nothing runs: nothing to stop, and nothing kept for the next one
  EXPECT_EQ(fx_.state().long_work_cancel, nullptr);

  sql::Connection blocker = hold_write_lock();
  Answer first;
  ASSERT_EQ(send("import_ai_export", import_args(), &first), std::nullopt);
  std::shared_ptr<CancelFlag> flag;
  {
    std::lock_guard lock(fx_.state().mutex);
    flag = fx_.state().long_work_cancel;
  }
  ASSERT_NE(flag, nullptr);
  EXPECT_FALSE(flag->cancelled());
  lane_.cancel();
  EXPECT_TRUE(flag->cancelled());
  ASSERT_TRUE(blocker.exec("COMMIT;"));
  first.wait();
  EXPECT_EQ(fx_.state().long_work_cancel, nullptr);

  Answer second;
  ASSERT_EQ(send("rebuild_fulltext_index", json::object(), &second), std::nullopt);
  const CommandReply rebuilt = second.wait();
  EXPECT_TRUE(rebuilt.ok) << rebuilt.text;
}

TEST_F(LongWork, StopWaitsForTheRunningCommandsAnswerAndRefusesLaterOnes) {
  sql::Connection blocker = hold_write_lock();
  Answer imported;
  ASSERT_EQ(send("import_ai_export", import_args(), &imported), std::nullopt);
  ASSERT_TRUE(blocker.exec("COMMIT;"));
  lane_.stop();
  EXPECT_TRUE(imported.given());
  auto later = send("rebuild_fulltext_index", json::object());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->text, "The program is closing");
  // Short commands are the command thread's, not the lane's.
  EXPECT_TRUE(send("list_projects", json::object())->ok);
}

// The lane answers what the command would answer on the command thread.
TEST(LongWorkWithoutCapsule, AnswersTheCommandsOwnRefusals) {
  CommandFixture fx;
  LongWorkLane lane(fx.context());
  struct Case {
    std::string name;
    json args;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"import_ai_export",
            {{"provider", "chatgpt"}, {"path", "/nowhere.json"}},
            "No open capsule"},
           {"rebuild_fulltext_index", json::object(), "No open capsule"},
           {"import_ai_export",
            {{"provider", "chatgpt"}},
            fx.call("import_ai_export", {{"provider", "chatgpt"}}).text},
       }) {
    Answer answer;
    Invoke invoke{c.name, c.args, false};
    ASSERT_EQ(
        lane.run_or_start(invoke, answer.receiver(), [] { return CommandReply::error("here"); }),
        std::nullopt);
    const CommandReply reply = answer.wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace qm
