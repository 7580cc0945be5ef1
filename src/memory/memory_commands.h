#pragma once
// The one memory command that is not the operation of its own name: configuring the loopback
// memory API, which serves the open capsule's file on a connection of its own. Every other memory
// command is its module's operation of the same name, named in the command table directly
// (memory_proposals.h, proposal_apply.h, saved_memory_store.h, saved_memory_decisions.h,
// memory_injection.h, memory_health.h, memory_explainability.h, memory_export.h, memory_api.h).

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "memory/memory_api.h"
#include "memory/memory_records.h"

namespace qm {

Result<LocalMemoryApiStatus> configure_local_memory_api(const OpenCapsule& capsule,
                                                        const LocalMemoryApiRequest& req);

}  // namespace qm
