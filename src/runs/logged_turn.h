#pragma once
// The logged chat turn: one Lab send stored with the run that records it. In one deferred
// transaction it finds or starts the session, appends the message, inserts the run with its
// outcome and its compact activation trace, attaches the retrieval sources and writes the
// optional log line; any failure rolls the whole turn back and answers the database's own text.
// The message index is the caller's business (the command syncs the new message after the
// commit).

#include <string>
#include <string_view>

#include "base/result.h"
#include "runs/run_records.h"
#include "storage/sqlite.h"

namespace qm {

inline constexpr std::string_view kDefaultSessionKind = "chat";
inline constexpr std::string_view kDefaultTurnStatus = "succeeded";
inline constexpr std::string_view kDefaultLogLevel = "info";

// Session choice: `session_id` when given, refused when it is a session of another thread than
// `thread_id` ("Session {id} does not belong to thread {id}"); else a new session when
// `force_new_session` is true; else the thread's newest session of the kind (`session_kind`, else
// "chat"; a NULL kind counts as "chat"), or a new one when there is none.
Result<LoggedMessageResult> log_message_and_run(const sql::Connection& db,
                                                const SendMessageAndLogRunRequest& req);

}  // namespace qm
