#pragma once
// The loopback memory API: a small read-only HTTP/1.1 server on 127.0.0.1 that lets other
// programs of this computer read the capsule's memory health, saved memory, proposals and the
// last export. One server thread answers one request at a time; every answer closes its
// connection.
//
//   GET /health         {"memory": <health>, "status": "ok"}
//   GET /memory         {"saved_memory": [<item rows>]}
//   GET /proposals      {"memory_proposals": [<proposal rows>]}
//   GET /export-status  {"last_export": <last export result> | null}
//
// Any method is answered alike; any other path is 404 {"error": "not found"}. A request is
// served only when its Host names this server ("127.0.0.1:PORT" or "localhost:PORT"), so a web
// page whose name was pointed at the loopback address cannot read it (403 otherwise). Bodies are
// pretty JSON with members in byte order, without a final line feed.
//
// The server keeps the database path it was started with; it opens the file without creating
// it, once per request. Reconfiguring or stopping wakes the old thread, waits for it and closes
// its listener before a new one binds, so a restart on the same port works at once.

#include <cstdint>
#include <optional>
#include <string>

#include "memory/memory_records.h"
#include "records/record.h"
#include "records/result.h"

namespace qm {

struct LocalMemoryApiStatus {
  bool enabled = false;
  std::optional<std::string> url;
  std::optional<std::int64_t> port;
  bool operator==(const LocalMemoryApiStatus&) const = default;
};
QM_RECORD(LocalMemoryApiStatus, "LocalMemoryApiStatus", QM_FIELD(enabled), QM_FIELD(url),
          QM_FIELD(port))

inline constexpr std::uint16_t kDefaultMemoryApiPort = 39217;

// Stops the running server (if any); with `enabled` binds 127.0.0.1 at `port` (39217 when absent;
// 0 picks a free port, which the status then reports) and serves `db_path`. A failed bind
// answers the system's text and leaves no server running.
Result<LocalMemoryApiStatus> configure_memory_api_server(const std::string& db_path,
                                                         const LocalMemoryApiRequest& req);
Result<LocalMemoryApiStatus> memory_api_server_status();

}  // namespace qm
