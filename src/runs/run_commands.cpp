#include "runs/run_commands.h"

#include "knowledge/message_index.h"
#include "runs/logged_turn.h"
#include "storage/db.h"

namespace qm {

Result<LoggedMessageResult> send_message_and_log_run(const OpenCapsule& capsule,
                                                     const SendMessageAndLogRunRequest& req) {
  auto logged = log_message_and_run(capsule.db(), req);
  if (!logged) return logged;
  // The turn has committed: the index sync reads the new message through the same connection.
  IndexChange change;
  change.message_ids.push_back(logged->message_id);
  if (auto synced = sync_message_index(capsule, change); !synced) return synced.failure();
  return logged;
}

}  // namespace qm
