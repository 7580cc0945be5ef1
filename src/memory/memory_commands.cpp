#include "memory/memory_commands.h"

namespace qm {

Result<LocalMemoryApiStatus> configure_local_memory_api(const OpenCapsule& capsule,
                                                        const LocalMemoryApiRequest& req) {
  return configure_memory_api_server(capsule.db_path, req);
}

}  // namespace qm
