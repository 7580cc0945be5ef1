#include "memory/memory_commands.h"

#include "memory/memory_health.h"
#include "memory/memory_injection.h"
#include "storage/db.h"

namespace qm {

Result<SavedMemoryInjection> build_saved_memory_injection(
    const std::string& db_path, const BuildSavedMemoryInjectionRequest& req) {
  return compose_memory_injection(db_path, req);
}

Result<MemoryHealthExport> get_memory_health(const std::string& db_path) {
  // A plain connection (foreign keys off) that never creates a missing file.
  auto db = open_capsule_db(db_path);
  if (!db) return db.failure();
  return compute_memory_health(*db);
}

Result<LocalMemoryApiStatus> configure_local_memory_api(const std::string& db_path,
                                                        const LocalMemoryApiRequest& req) {
  return configure_memory_api_server(db_path, req);
}

Result<LocalMemoryApiStatus> get_local_memory_api_status() {
  return memory_api_server_status();
}

}  // namespace qm
