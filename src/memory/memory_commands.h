#pragma once
// The command functions of the memory area that are not the operation of their own name: the
// injection, health and loopback API commands, which reach the module that does the work. Every
// other memory command is its store's operation of the same name, named in the command table
// directly (memory_proposals.h, proposal_apply.h, saved_memory_store.h, saved_memory_decisions.h,
// memory_explainability.h, memory_export.h).

#include <string>

#include "memory/memory_api.h"
#include "memory/memory_records.h"
#include "base/result.h"

namespace qm {

Result<SavedMemoryInjection> build_saved_memory_injection(
    const std::string& db_path, const BuildSavedMemoryInjectionRequest& req);
Result<MemoryHealthExport> get_memory_health(const std::string& db_path);

Result<LocalMemoryApiStatus> configure_local_memory_api(const std::string& db_path,
                                                        const LocalMemoryApiRequest& req);
// Needs no open capsule.
Result<LocalMemoryApiStatus> get_local_memory_api_status();

}  // namespace qm
