#include "runs/run_commands.h"

#include "knowledge/message_index.h"
#include "runs/logged_turn.h"
#include "storage/db.h"

namespace qm {

Result<LoggedMessageResult> send_message_and_log_run(const std::string& db_path,
                                                     const SendMessageAndLogRunRequest& req) {
  auto logged = log_message_and_run(db_path, req);
  if (!logged) return logged;
  // The turn has committed and its connection is closed: the index reads the new message.
  IndexChange change;
  change.message_ids.push_back(logged->message_id);
  auto db = open_runs_db(db_path);
  if (!db) return db.failure();
  const OpenCapsule capsule{std::make_shared<const sql::Connection>(std::move(*db)), db_path};
  if (auto synced = sync_message_index(capsule, change); !synced) return synced.failure();
  return logged;
}

}  // namespace qm
