#include "runs/run_commands.h"

#include "knowledge/message_index.h"
#include "runs/logged_turn.h"
#include "storage/db.h"

namespace qm {

Result<LoggedMessageResult> send_message_and_log_run(const OpenCapsule& capsule,
                                                     const SendMessageAndLogRunRequest& req) {
  auto logged = log_message_and_run(capsule.db(), req);
  if (!logged) return logged;
  // The turn has committed: the index follows on the capsule's worker, and a failure there never
  // turns the logged turn into a failed one.
  index_follows_commit(capsule);
  return logged;
}

}  // namespace qm
