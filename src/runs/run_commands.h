#pragma once
// The one command function of the model runs area that adds to the operation it calls. Every
// other run command is the run store's or the run groups' operation of the same name
// (run_store.h, run_groups.h), named in the command table directly.

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "runs/run_records.h"

namespace qm {

// Stores the turn on the open capsule's connection, then syncs just its new message into the
// capsule's index (not a whole rebuild). A failed sync answers the sync's error text while the
// stored turn stays.
Result<LoggedMessageResult> send_message_and_log_run(const OpenCapsule& capsule,
                                                     const SendMessageAndLogRunRequest& req);

}  // namespace qm
