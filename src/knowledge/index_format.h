#pragma once
// How one message becomes one document of the message index, and back.
//
// A document carries:
//   - the text of `content` (no prefix), `project_name` ("XN") and `thread_title` ("XS"), with
//     positions, lower-cased by the engine's Unicode rules and never stemmed;
//   - boolean terms: "Q" + message id (the unique term that finds the document again), "XP" +
//     project id and "XT" + thread id (the scope filters);
//   - value slot 0: the message id as an order-preserving 8-byte key, which breaks score ties;
//   - as its data, the seven stored fields, every id as decimal text so all 64 bits survive
//     (an engine document id is 32-bit and its values are doubles).
// The index's own metadata records the format, the message count it was last brought in step
// with, the last entry of the capsule's change journal it has applied, and the project names and
// thread titles its documents carry, so that a sync can find the names that changed since.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <xapian.h>

#include "base/result.h"
#include "storage/sqlite.h"

namespace qm::index_format {

inline constexpr std::string_view kContentPrefix = "";
inline constexpr std::string_view kProjectNamePrefix = "XN";
inline constexpr std::string_view kThreadTitlePrefix = "XS";
inline constexpr std::string_view kMessageTermPrefix = "Q";
inline constexpr std::string_view kProjectTermPrefix = "XP";
inline constexpr std::string_view kThreadTermPrefix = "XT";
inline constexpr Xapian::valueno kMessageOrderSlot = 0;

// Metadata keys.
inline constexpr std::string_view kFormatKey = "qm:format";
inline constexpr std::string_view kFormatVersion = "1";
inline constexpr std::string_view kDbMessagesKey = "qm:db_messages";
// Set by a sync that failed part-way in an earlier version of the program: the index lacks that
// change, so the next sync or search builds it whole. (A failed sync now leaves the journal's
// entries unapplied instead.)
inline constexpr std::string_view kStaleKey = "qm:stale";
// The `seq` of the last capsule journal entry the index has applied (none: 0).
inline constexpr std::string_view kJournalSeenKey = "qm:journal_seen";
inline constexpr std::string_view kProjectNameKeyPrefix = "qm:p:";  // + id -> name
inline constexpr std::string_view kThreadKeyPrefix = "qm:t:";       // + id -> project id "\n" title

// The document query, one row per message that joins a session, a thread and a project. The
// three forms differ only in their WHERE clause.
inline constexpr std::string_view kDocumentColumns =
    "SELECT m.id AS message_id, t.id AS thread_id, p.id AS project_id, p.name AS project_name, "
    "t.title AS thread_title, m.content AS content, m.created_at AS created_at "
    "FROM messages m JOIN sessions s ON m.session_id = s.id "
    "JOIN threads t ON s.thread_id = t.id JOIN projects p ON t.project_id = p.id ";
inline constexpr std::string_view kAllDocumentsOrder = "ORDER BY m.id";

// The seven stored fields of one document.
struct StoredMessage {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string thread_title;
  std::string content;
  std::string created_at;
  bool operator==(const StoredMessage&) const = default;
};

// Reads the seven columns of the document query from the current row.
Result<StoredMessage> read_stored_message(sqlite3_stmt* stmt);

std::string message_term(std::int64_t message_id);
std::string project_term(std::int64_t project_id);
std::string thread_term(std::int64_t thread_id);
// Sorts like the signed integer it encodes.
std::string order_key(std::int64_t id);

// The document of one message, built with the given term generator (reused across documents).
Xapian::Document make_document(const StoredMessage& message, Xapian::TermGenerator& generator);
// The stored fields of a found document; none when its data is not in this format.
std::optional<StoredMessage> read_document_data(std::string_view data);

std::string project_name_key(std::int64_t project_id);
std::string thread_key(std::int64_t thread_id);
std::string thread_value(std::int64_t project_id, std::string_view title);

// The writer's term generator: no stemmer, no stopper.
Xapian::TermGenerator make_term_generator();

// The message index's query parser: the three text fields by default, any term may match,
// phrases and boolean operators, no stemming; each field also by its name.
Xapian::QueryParser make_query_parser();

// The weighting of every search: BM25 with k1 1.2 and b 0.75.
Xapian::BM25Weight make_weight();

}  // namespace qm::index_format
