#pragma once
// The loopback memory API: a small read-only HTTP/1.1 server on 127.0.0.1 that lets other
// programs of this computer read the capsule's memory health, saved memory, proposals and the
// last export. Every answer closes its connection.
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
// One server thread serves many connections at once without blocking on any of them: a client
// that is slow to send its request, to read its answer or to finish a body it declared holds
// only its own connection, each within a time bound. The server keeps one connection to the
// database it was started with (opened without creating the file, used only to read) and keeps
// each route's answer until the capsule changes, or the file at its path is another one.
// Reconfiguring or stopping wakes the old thread, waits for it and closes its listener before a
// new one binds, so a restart on the same port works at once.
//
// The server only ever serves the open capsule: opening or creating another capsule stops it
// (stop_memory_api_for_capsule_switch), and its status then reports it not running, with the
// port it ran on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "memory/memory_records.h"
#include "records/record.h"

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
Result<LocalMemoryApiStatus> configure_memory_api_server(const std::filesystem::path& db_path,
                                                         const LocalMemoryApiRequest& req);
// Needs no open capsule.
Result<LocalMemoryApiStatus> get_local_memory_api_status();

// Called once a capsule has been opened or created, with the database path now open: a server
// serving any other database stops, and the status then answers `enabled` false with the url
// and port it had, until the server is configured again.
void stop_memory_api_for_capsule_switch(const std::filesystem::path& open_db_path);

// At exit: stops the server and waits for its thread.
void stop_memory_api();

}  // namespace qm
