/*
 * Turns an account export into database rows and media files, as one unit. `ingest_ai_export`
 * reads the whole export and refuses an empty one before it opens a transaction. Inside the
 * transaction it writes the conversations, then Claude's memories, then the media, and commits
 * last. The two insert functions begin no transaction themselves and rely on the caller's, so a
 * failure or cancel they return undoes their rows too. Parent rows go in before their children,
 * because each child needs the row id its parent was just given.
 */
#include "library/import_writer.h"

#include <algorithm>
#include <array>
#include <map>

#include "library/export_detect.h"
#include "library/library_text.h"
#include "library/source_assets.h"
#include "platform/time_text.h"

namespace qm {
namespace {

constexpr std::array<std::string_view, 3> kProviders = {"chatgpt", "claude", "grok"};

// Reported every this many messages written.
constexpr std::int64_t kWritingReportEvery = 1000;

// Used both for the progress total and for the writing loop, so the two counts agree. System
// messages and those with only white space are left out.
bool is_stored(const ImportedMessage& message) {
  return message.role != "system" && !trim_unicode(message.content).empty();
}

// Whether any conversation would make a thread.
bool has_messages(const std::vector<ImportedConversation>& conversations) {
  // The same condition the insert loop uses to make a thread. It looks at the messages as read,
  // before `is_stored` picks among them.
  return std::any_of(conversations.begin(), conversations.end(),
                     [](const ImportedConversation& c) { return !c.messages.empty(); });
}

std::string utc_name_time(UtcTime instant) {
  // "%Y-%m-%d %H:%M:%S": SQLite's datetime form is exactly that.
  return format_sqlite_datetime(instant);
}

// The order of `params` must follow the statement's numbered placeholders: the first value goes to
// ?1, the second to ?2. A failed bind returns before anything runs.
Status run_bound(sql::Statement& st, const std::vector<sql::Param>& params) {
  if (auto bound = st.bind_all(params); !bound) return bound;
  return st.run();
}

// Expects a lower-case name already checked against `kProviders`: whatever is not "chatgpt" or
// "claude" goes to the Grok reader.
Result<ExportRead> read_provider_export(std::string_view provider,
                                        const std::filesystem::path& path,
                                        const ImportWatch& watch) {
  if (provider == "chatgpt") return read_chatgpt_export(path, watch);
  if (provider == "claude") return read_claude_export(path, watch);
  return read_grok_export(path, watch);
}

}  // namespace

// Writes one project and, for each conversation with messages, a thread, a session and its
// messages; answers the project's id. New ids are appended to `message_ids`, which a failure
// leaves partly filled, so a caller should use them only after success.
Result<std::int64_t> insert_imported_conversations(
    const sql::Connection& db, std::string_view provider, const std::string& project_name,
    const std::string& project_description, const std::vector<ImportedConversation>& conversations,
    std::vector<std::int64_t>& message_ids, const ImportWatch& watch) {
  std::int64_t total = 0;
  for (const ImportedConversation& conversation : conversations) {
    total += std::count_if(conversation.messages.begin(), conversation.messages.end(), is_stored);
  }
  // Existing ids are kept, so room is made for them plus the new ones.
  message_ids.reserve(message_ids.size() + static_cast<std::size_t>(total));
  std::int64_t written = 0;
  watch.report("writing", written, total);
  auto project = db.prepare(
      "INSERT INTO projects (name, description, created_at, origin) VALUES (?1, ?2, ?3, ?4)");
  if (!project) return project.failure();
  if (auto ran = run_bound(*project, {project_name, project_description, now_rfc3339_offset(),
                                      std::string(provider)});
      !ran) {
    return ran.failure();
  }
  // Read before the next insert, which would replace the connection's last row id.
  const std::int64_t project_id = db.last_insert_rowid();
  // One prepared statement per table serves every row of the import.
  auto thread = db.prepare(
      "INSERT INTO threads (project_id, title, origin, created_at) VALUES (?1, ?2, 'import', ?3)");
  if (!thread) return thread.failure();
  auto session = db.prepare(
      "INSERT INTO sessions (thread_id, started_at, title, kind) "
      "VALUES (?1, ?2, 'Imported conversation', 'chat')");
  if (!session) return session.failure();
  auto message = db.prepare(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!message) return message.failure();
  for (const ImportedConversation& conversation : conversations) {
    if (conversation.messages.empty()) continue;
    // Checked for each conversation here and at every report below, so a single very long
    // conversation can be stopped as well.
    if (watch.cancelled()) return fail(std::string(kImportCancelled));
    if (auto ran = run_bound(*thread, {project_id, conversation.title, conversation.created_at});
        !ran) {
      return ran.failure();
    }
    const std::int64_t thread_id = db.last_insert_rowid();
    if (auto ran = run_bound(*session, {thread_id, conversation.created_at}); !ran) {
      return ran.failure();
    }
    const std::int64_t session_id = db.last_insert_rowid();
    for (const ImportedMessage& m : conversation.messages) {
      // Skipped messages are not in `total` either, so the progress still ends at its full count.
      if (!is_stored(m)) continue;
      if (auto ran = run_bound(*message, {session_id, m.role, m.content, m.created_at}); !ran) {
        return ran.failure();
      }
      message_ids.push_back(db.last_insert_rowid());
      // Counts the row just written: 2500 messages report at 1000 and 2000, and the report after
      // the loops brings it to 2500.
      if (++written % kWritingReportEvery == 0) {
        if (watch.cancelled()) return fail(std::string(kImportCancelled));
        watch.report("writing", written, total);
      }
    }
  }
  watch.report("writing", written, total);
  return project_id;
}

// Answers how many memory items were written. Text that is not valid JSON is a failure, while
// valid JSON that is no object, or an empty object, counts as no memories and gives 0.
Result<std::int64_t> import_claude_memories(const sql::Connection& db,
                                            std::string_view memory_text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(memory_text.begin(), memory_text.end());
  } catch (const nlohmann::json::exception& error) {
    std::string_view what(error.what());
    if (const auto close = what.find("] ");
        !what.empty() && what.front() == '[' && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return fail("Claude memories parse error: " + std::string(what));
  }
  if (!document.is_object() || document.empty()) return std::int64_t{0};
  // Taken once, so every decision summary of this import carries the same time.
  const std::string imported_at = now_rfc3339_offset();
  auto item = db.prepare(
      "INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
      "source_kind, source_id, tags, expires_at, pinned) "
      "VALUES ('heuristic', 'global', NULL, ?1, ?2, ?3, 'active', ?4, NULL, ?5, NULL, ?6)");
  if (!item) return item.failure();
  auto decision = db.prepare(
      "INSERT INTO saved_memory_decisions (item_id, action, summary, data_json) "
      "VALUES (?1, 'imported', ?2, NULL)");
  if (!decision) return decision.failure();
  std::int64_t count = 0;
  // Writes an item and the decision that records its import. The count goes up only when both rows
  // are in.
  const auto write = [&](const std::string& key, std::string_view value, double confidence,
                         const std::string& source_kind, const std::string& tags,
                         std::int64_t pinned, const std::string& summary) -> Status {
    if (auto ran =
            run_bound(*item, {key, std::string(value), confidence, source_kind, tags, pinned});
        !ran) {
      return ran;
    }
    // The item's id is read while the arguments are built, before the decision's own insert
    // changes the last row id. The summaries end in "at " so that the time can follow.
    if (auto ran = run_bound(*decision, {db.last_insert_rowid(), summary + imported_at}); !ran) {
      return ran;
    }
    ++count;
    return {};
  };
  // The account memory is one text and is written pinned with full confidence; the project
  // memories below are unpinned and get 0.95.
  if (const std::string* account = json_string_member(document, "conversations_memory")) {
    const std::string_view trimmed = trim_unicode(*account);
    if (!trimmed.empty()) {
      if (auto s = write("Claude account memory", trimmed, 1.0, "claude_import",
                         "claude,account-memory", 1, "Imported Claude account memory at ");
          !s) {
        return s.failure();
      }
    }
  }
  const nlohmann::json* projects = json_member(document, "project_memories");
  if (projects != nullptr && projects->is_object()) {
    // nlohmann's object keeps its keys sorted by bytes: ascending name order.
    for (const auto& [name, value] : projects->items()) {
      // Entries that are not text, or are blank, are skipped without failing the others.
      if (!value.is_string()) continue;
      const std::string_view trimmed = trim_unicode(value.get_ref<const std::string&>());
      if (trimmed.empty()) continue;
      // The project's name goes into both the key and the tags: "Garden" gives the key "Claude
      // project memory Garden" and the tags "claude,project-memory,Garden".
      if (auto s =
              write("Claude project memory " + name, trimmed, 0.95, "claude_project_memory_import",
                    "claude,project-memory," + name, 0, "Imported Claude project memory at ");
          !s) {
        return s.failure();
      }
    }
  }
  return count;
}

Result<ImportOutcome> ingest_ai_export(const sql::Connection& db,
                                       const std::filesystem::path& db_path,
                                       std::string_view provider_text,
                                       const std::filesystem::path& export_path,
                                       const ImportWatch& watch) {
  // Lower-cased once, so "ChatGPT" is accepted; the dispatch, the comparisons and the stored
  // origin below all use this form.
  const std::string provider = ascii_lower(provider_text);
  if (std::find(kProviders.begin(), kProviders.end(), provider) == kProviders.end()) {
    return fail("Provider must be chatgpt, claude, or grok.");
  }

  // Reading first: a fault here has written nothing. The nested archive's copy (ChatGPT) lives in
  // `read.temporary` and goes when this function returns, whatever the outcome.
  auto read = read_provider_export(provider, export_path, watch);
  if (!read) {
    // A cancel is passed on before the detection, which would read the export again and could
    // replace the cancel with a refusal.
    if (read.error() == kImportCancelled) return read.failure();
    // A reader that found nothing of its own kind in another provider's export says so.
    const auto looks_like = detect_export_provider(export_path);
    // With "chatgpt" chosen for a Claude archive, the user is told that it looks like a Claude
    // export. When the provider matches or is not recognised, the reader's own message is kept, as
    // it names the actual fault.
    if (looks_like && *looks_like != provider) {
      return fail(no_conversations_text(provider, export_path));
    }
    return read.failure();
  }
  const auto read_count = static_cast<std::int64_t>(read->conversations.size());
  // Closes the reading phase with done equal to total, whatever the reader last reported.
  watch.report("reading", read_count, read_count);
  // The reading went well but no conversation has a message. Refusing before the transaction
  // begins avoids leaving an empty project.
  if (!has_messages(read->conversations)) return fail(no_conversations_text(provider, export_path));

  // Declared before the transaction: on a rollback the rows go first, then the files they named.
  NewMediaFiles new_media;
  // From here until the commit, each early return drops the transaction uncommitted, so no rows of
  // a partial import stay.
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  ImportOutcome outcome;
  const std::string display(provider_display_name(provider));
  const std::string project_name = display + " import " + utc_name_time(now_utc());
  auto project = insert_imported_conversations(db, provider, project_name,
                                               "Imported from " + display + " account export",
                                               read->conversations, outcome.message_ids, watch);
  if (!project) return project.failure();
  std::int64_t memories = 0;
  if (provider == "claude" && read->memory_text) {
    // A fault in the memories fails the whole import, and the conversations already inserted are
    // rolled back with it.
    auto written = import_claude_memories(db, *read->memory_text);
    if (!written) return written.failure();
    memories = *written;
  }
  // Runs inside the transaction, and `new_media` follows the files it adds so that they can be
  // removed if the import does not complete.
  auto media = import_media_assets(db, db_path, provider, read->media_source, new_media, watch);
  if (!media) return media.failure();
  // The last point at which a cancel still leaves nothing written.
  if (watch.cancelled()) return fail(std::string(kImportCancelled));
  // The files are kept only after the commit has succeeded. If they were kept first, a failed
  // commit would leave media on disk with no rows naming them.
  if (auto committed = transaction->commit(); !committed) return committed.failure();
  new_media.keep();

  const std::string n = std::to_string(read->conversations.size());
  const std::string m = std::to_string(*media);
  if (provider == "claude") {
    outcome.summary = "Imported " + n + " Claude conversations, " + std::to_string(memories) +
                      " memory records, and " + m + " media assets.";
  } else {
    outcome.summary =
        "Imported " + n + " " + display + " conversations and " + m + " media assets.";
  }
  return outcome;
}

}  // namespace qm
