#include "memory/memory_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/thread_safety.h"
#include "memory/memory_export.h"
#include "memory/memory_health.h"
#include "memory/memory_json.h"
#include "platform/file_io.h"
#include "storage/db.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// How long a client may take to send its request head. Waiting for it holds no other client.
constexpr std::chrono::milliseconds kHeadDeadline{2000};
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// An answer whose client reads none of it for this long is given up.
constexpr std::chrono::milliseconds kWriteStallLimit{2000};
// After answering, what is still arriving of a request (a body) is read and dropped so that the
// close does not reset the connection before the client has read the answer; within bounds.
constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kDrainDeadline{1000};
// Connections held at once. A new one beyond it takes the place of the oldest connection still
// waiting for its head, so silent clients cannot shut others out.
constexpr std::size_t kMaxConnections = 64;
// Connections taken from the listener per turn, so those already held keep their share.
constexpr int kAcceptsPerTurn = 16;
// Out of file handles, a waiting client cannot be taken, and the listener stays readable: it is
// left out of the poll until a held connection closes or this pause has passed, instead of
// waking the loop at once again and again.
constexpr std::chrono::milliseconds kAcceptPauseWithoutHandles{250};
// After something thrown in a turn of the loop, the next turn waits this long, so a failure that
// repeats cannot keep a core busy.
constexpr std::chrono::milliseconds kPauseAfterFailedTurn{100};

std::atomic<void (*)()> request_probe{nullptr};

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ---- requests ------------------------------------------------------------------------------

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The second word of the request line, or "/" when there is none.
std::string request_path(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < line.size() && is_blank_byte(line[at])) ++at;
  };
  const auto skip_word = [&] {
    while (at < line.size() && !is_blank_byte(line[at])) ++at;
  };
  skip_blanks();
  skip_word();
  skip_blanks();
  const std::size_t start = at;
  skip_word();
  if (start == at) return "/";
  return std::string(line.substr(start, at - start));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

struct Headers {
  std::optional<std::string> host;
  int host_count = 0;
  std::optional<std::uint64_t> content_length;
};

Headers read_headers(std::string_view head) {
  Headers headers;
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t start = at + 1;
    const std::size_t end = head.find('\n', start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    at = end;
    if (trim_blanks(line).empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_ascii(trim_blanks(line.substr(0, colon)));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name == "host") {
      ++headers.host_count;
      headers.host = std::string(value);
    } else if (name == "content-length") {
      std::uint64_t n = 0;
      bool digits = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (digits) headers.content_length = n;
    }
  }
  return headers;
}

// Only a name of this server itself: a page served from any other name (DNS rebinding) is
// refused even though its requests reach the loopback address.
bool host_allowed(const Headers& headers, std::uint16_t port) {
  if (headers.host_count != 1 || !headers.host) return false;
  const std::string suffix = ":" + std::to_string(port);
  const std::string host = lower_ascii(*headers.host);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// ---- answers -------------------------------------------------------------------------------

// A whole HTTP response as it is sent; shared between the cache and the connections sending it.
using Response = std::shared_ptr<const std::string>;

Response http_response(std::string_view status, const nlohmann::json& value) {
  std::string body;
  try {
    body = pretty_json_text(value);
  } catch (...) {
    body = "{}";
  }
  auto response = std::make_shared<std::string>();
  response->reserve(body.size() + 112);
  *response += "HTTP/1.1 ";
  *response += status;
  *response += "\r\nContent-Type: application/json\r\nContent-Length: ";
  *response += std::to_string(body.size());
  *response += "\r\nConnection: close\r\n\r\n";
  *response += body;
  return response;
}

Response error_response(std::string_view status, std::string text) {
  return http_response(status, nlohmann::json{{"error", std::move(text)}});
}

// A route whose work failed; a failure that reads exactly "not found" is answered as such.
Response failure_response(std::string text) {
  return error_response(text == "not found" ? "404 Not Found" : "500 Internal Server Error",
                        std::move(text));
}

const Response& not_found_response() {
  static const Response response = error_response("404 Not Found", "not found");
  return response;
}

const Response& forbidden_response() {
  static const Response response = error_response("403 Forbidden", "forbidden host");
  return response;
}

constexpr std::string_view kSavedMemoryRows =
    "SELECT id, type, scope, scope_id, key, value, confidence, status, source_kind, source_id, "
    "tags, expires_at, pinned, created_at, updated_at, last_confirmed_at FROM saved_memory_items "
    "ORDER BY status, pinned DESC, updated_at DESC";
constexpr std::string_view kProposalRows =
    "SELECT id, proposal_type, source_run_id, target_scope, payload_json, status, created_at, "
    "reviewed_at FROM memory_proposals ORDER BY created_at DESC, id DESC";

Response rows_response(const sql::Connection& db, const char* member, std::string_view query) {
  auto rows = query_rows_as_json(db, query);
  if (!rows) return failure_response(rows.error());
  return http_response("200 OK", nlohmann::json{{member, std::move(*rows)}});
}

// The server's one connection to its capsule and the answers built from it. An answer is kept
// until another connection changes the database (its data version moves) or the file at the
// path is another one; the health also until the clock makes another item count as unconfirmed
// for long. Failures are never kept.
// A write-ahead log's own header; its frames follow.
constexpr std::uintmax_t kLogHeaderBytes = 32;

class CapsuleReader {
 public:
  explicit CapsuleReader(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  Response answer(const std::string& path) {
    // As with a connection per request, the database is reached before routing: a capsule file
    // that cannot be opened answers 500 whatever the path.
    if (auto ready = refresh(); !ready) return failure_response(ready.error());
    if (path == "/health") return health();
    if (path == "/memory") {
      return kept(memory_, [&] { return rows_response(*db_, "saved_memory", kSavedMemoryRows); });
    }
    if (path == "/proposals") {
      return kept(proposals_,
                  [&] { return rows_response(*db_, "memory_proposals", kProposalRows); });
    }
    if (path == "/export-status") {
      // Process state, not the capsule's: read afresh each time.
      const auto last = read_last_export();
      return http_response(
          "200 OK",
          nlohmann::json{{"last_export", last ? to_json_value(*last) : nlohmann::json(nullptr)}});
    }
    return not_found_response();
  }

 private:
  struct KeptHealth {
    Response response;
    // The kept answer holds while the clock's threshold has not passed this age.
    std::optional<std::string> next_to_grow_old;
  };

  void forget_answers() {
    health_.reset();
    memory_.reset();
    proposals_.reset();
  }

  // Connects when there is no connection or the path now names another file (a missing file
  // fails as opening it does, without creating it); then drops the kept answers if the database
  // changed since they were built.
  Status refresh() {
    const auto identity = identity_of(db_path_);
    bool connected = false;
    if (!db_ || !identity || *identity != identity_) {
      disconnect();
      // Another file at the path, beside a log that still holds changes of the file read before:
      // that log is the old file's, and read through it the new file would show the old one's
      // pages. Reopening the capsule removes it.
      const bool another_file = identity && *identity != identity_;
      if (another_file && log_ && identity_of(log_path()) == log_ && log_holds_changes()) {
        return fail(std::string(kCapsuleFileChangedText));
      }
      auto db = open_capsule_db(db_path_);
      if (!db) return db.failure();
      // Only reads go through this connection, and its close never copies a log into the file.
      if (auto read_only = db->exec("PRAGMA query_only = ON;"); !read_only) return read_only;
      sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      db_ = std::move(*db);
      identity_ = identity ? *identity : identity_of(db_path_).value_or(FileIdentity{});
      data_version_.reset();
      connected = true;
    }
    auto version = read_data_version();
    if (!version) {
      disconnect();
      return version.failure();
    }
    if (connected) log_ = identity_of(log_path());  // made or opened by the first read
    if (data_version_ != *version) {
      forget_answers();
      data_version_ = *version;
    }
    return {};
  }

  std::filesystem::path log_path() const { return db_path_.string() + "-wal"; }

  // More than the log's header: frames a reader would take for its file's pages.
  bool log_holds_changes() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log_path(), ec);
    return !ec && size > kLogHeaderBytes;
  }

  void disconnect() {
    data_version_query_.reset();  // finalised before its connection closes
    db_.reset();
    forget_answers();
  }

  // Asked before every answer, so the statement stays prepared; reset at once, so the connection
  // holds no read lock between requests.
  Result<std::int64_t> read_data_version() {
    if (!data_version_query_) {
      auto st = db_->prepare("PRAGMA data_version");
      if (!st) return st.failure();
      data_version_query_ = std::move(*st);
    }
    sql::Statement& st = *data_version_query_;
    auto row = st.step();
    if (!row) return row.failure();
    const std::int64_t version = *row ? sqlite3_column_int64(st.handle(), 0) : -1;
    st.reset();
    if (!*row) return fail("PRAGMA data_version answered no row");
    return version;
  }

  template <class Build>
  Response kept(Response& slot, Build build) {
    if (slot) return slot;
    Response response = build();
    if (response->starts_with("HTTP/1.1 200 ")) slot = response;
    return response;
  }

  Response health() {
    if (health_ && health_->next_to_grow_old) {
      const auto now = std::chrono::system_clock::now();
      const auto second = std::chrono::floor<std::chrono::seconds>(now);
      if (second != threshold_second_) {
        threshold_ = old_unconfirmed_threshold(now);
        threshold_second_ = second;
      }
      if (threshold_ > *health_->next_to_grow_old) health_.reset();
    }
    if (health_) return health_->response;
    auto next_to_grow_old = next_item_to_grow_old(*db_);
    if (!next_to_grow_old) return failure_response(next_to_grow_old.error());
    auto computed = get_memory_health(*db_);
    if (!computed) return failure_response(computed.error());
    Response response = http_response(
        "200 OK", nlohmann::json{{"memory", memory_health_value(*computed)}, {"status", "ok"}});
    health_ = KeptHealth{response, std::move(*next_to_grow_old)};
    return response;
  }

  std::filesystem::path db_path_;
  std::optional<sql::Connection> db_;
  std::optional<sql::Statement> data_version_query_;  // on db_, declared after it
  FileIdentity identity_;
  std::optional<FileIdentity> log_;  // the log beside the file last connected to
  std::optional<std::int64_t> data_version_;
  std::optional<KeptHealth> health_;
  std::chrono::sys_seconds threshold_second_{};
  std::string threshold_;
  Response memory_;
  Response proposals_;
};

// ---- connections ---------------------------------------------------------------------------

int milliseconds_until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  // Rounded up, so a wake-up never comes before the deadline it waits for.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<std::int64_t>(left, 60'000));
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// One accepted client, from its request head through its answer to the dropping of what it still
// sends.
class ClientConnection {
 public:
  enum class Phase { head, answer, drain, done };

  ClientConnection(FileDescriptor fd, std::uint64_t order, Clock::time_point now)
      : fd_(std::move(fd)), order_(order), deadline_(now + kHeadDeadline) {}

  int fd() const { return fd_.get(); }
  Phase phase() const { return phase_; }
  std::uint64_t order() const { return order_; }
  Clock::time_point deadline() const { return deadline_; }
  short wanted_events() const { return phase_ == Phase::answer ? POLLOUT : POLLIN; }
  void close() { finish(); }

  // Does whatever the socket allows now without waiting.
  void advance(CapsuleReader& reader, std::uint16_t port) {
    const auto now = Clock::now();
    if (phase_ == Phase::head) read_head(reader, port, now);
    if (phase_ == Phase::answer) write_answer(now);
    if (phase_ == Phase::drain) drain();
  }

  // Past its deadline: a head that began is answered as it stands, anything else ends.
  void expire(CapsuleReader& reader, std::uint16_t port) {
    if (phase_ == Phase::head && !received_.empty()) {
      respond(reader, port, Clock::now());
      write_answer(Clock::now());
      if (phase_ == Phase::drain) drain();
      return;
    }
    finish();
  }

 private:
  void finish() {
    fd_.reset();
    phase_ = Phase::done;
  }

  void read_head(CapsuleReader& reader, std::uint16_t port, Clock::time_point now) {
    char buffer[4096];
    while (received_.size() < kMaxRequestHead) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && would_block(errno)) return;
      if (n <= 0) {
        // The client is gone or has stopped sending: nothing asked is nothing to answer.
        if (received_.empty()) {
          finish();
        } else {
          respond(reader, port, now);
        }
        return;
      }
      const std::size_t searched_from = received_.size() >= 3 ? received_.size() - 3 : 0;
      received_.append(buffer, static_cast<std::size_t>(n));
      if (const auto end = received_.find("\r\n\r\n", searched_from); end != std::string::npos) {
        head_end_ = end + 4;
        break;
      }
    }
    respond(reader, port, now);
  }

  void respond(CapsuleReader& reader, std::uint16_t port, Clock::time_point now) {
    if (auto probe = request_probe.load()) probe();
    headers_ = read_headers(
        std::string_view(received_).substr(0, head_end_ == 0 ? received_.size() : head_end_));
    if (!host_allowed(headers_, port)) {
      response_ = forbidden_response();
    } else {
      try {
        response_ = reader.answer(request_path(received_));
      } catch (const std::exception& e) {
        response_ = failure_response(e.what());
      } catch (...) {
        response_ = failure_response("the answer could not be made");
      }
    }
    phase_ = Phase::answer;
    deadline_ = now + kWriteStallLimit;
  }

  void write_answer(Clock::time_point now) {
    while (sent_ < response_->size()) {
      // MSG_NOSIGNAL: a peer that has gone away is an error here, never a signal.
      const ssize_t n =
          ::send(fd_.get(), response_->data() + sent_, response_->size() - sent_, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && would_block(errno)) return;
      if (n <= 0) {
        finish();
        return;
      }
      sent_ += static_cast<std::size_t>(n);
      deadline_ = now + kWriteStallLimit;
    }
    response_.reset();
    if (!request_left_unread()) {
      finish();
      return;
    }
    ::shutdown(fd_.get(), SHUT_WR);
    phase_ = Phase::drain;
    deadline_ = Clock::now() + kDrainDeadline;
  }

  // Whether request bytes are still to come or unread: a declared body longer than what was
  // read, a head that never ended, or bytes waiting in the socket.
  bool request_left_unread() {
    const std::size_t body_read = head_end_ == 0 ? 0 : received_.size() - head_end_;
    if (head_end_ != 0 && headers_.content_length && *headers_.content_length > body_read) {
      body_left_ = *headers_.content_length - body_read;
    }
    if (head_end_ == 0 && !received_.empty()) body_left_ = kMaxDrainBytes;
    received_.clear();
    received_.shrink_to_fit();
    return body_left_ > 0 || bytes_waiting();
  }

  bool bytes_waiting() const {
    int waiting = 0;
    return ::ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting > 0;
  }

  // Reads and drops until the declared body has come with nothing more waiting, the peer's end,
  // the byte bound or the deadline.
  void drain() {
    char buffer[16384];
    while (drained_ < kMaxDrainBytes) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && would_block(errno)) {
        if (body_left_ == 0 && !bytes_waiting()) finish();
        return;
      }
      if (n <= 0) break;
      const auto got = static_cast<std::uint64_t>(n);
      drained_ += static_cast<std::size_t>(n);
      body_left_ = body_left_ > got ? body_left_ - got : 0;
    }
    finish();
  }

  FileDescriptor fd_;
  std::uint64_t order_ = 0;
  Phase phase_ = Phase::head;
  Clock::time_point deadline_;
  std::string received_;      // the bytes read: the head and perhaps the start of a body
  std::size_t head_end_ = 0;  // index after the blank line; 0 while the head has not ended
  Headers headers_;
  Response response_;
  std::size_t sent_ = 0;
  std::uint64_t body_left_ = 0;  // declared body bytes not read yet
  std::size_t drained_ = 0;
};

// ---- the server ----------------------------------------------------------------------------

struct Server {
  std::filesystem::path db_path;
  std::uint16_t port = 0;
  std::atomic<bool> running{true};
  FileDescriptor listener;
  FileDescriptor wake_read;
  FileDescriptor wake_write;
  std::thread thread;
};

using Clients = std::vector<std::unique_ptr<ClientConnection>>;

// Room for one more: the oldest connection still waiting for its head gives way. False when every
// held connection is past its head (they end within their own bounds).
bool make_room(Clients& clients) {
  if (clients.size() < kMaxConnections) return true;
  ClientConnection* oldest = nullptr;
  for (auto& client : clients) {
    if (client->phase() == ClientConnection::Phase::head &&
        (oldest == nullptr || client->order() < oldest->order())) {
      oldest = client.get();
    }
  }
  if (oldest == nullptr) return false;
  oldest->close();
  std::erase_if(clients, [](const auto& c) { return c->phase() == ClientConnection::Phase::done; });
  return true;
}

enum class Accepted { as_many_as_allowed, out_of_handles };

Accepted accept_clients(Server& server, Clients& clients, CapsuleReader& reader,
                        std::uint64_t& accepted) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    if (!make_room(clients)) return Accepted::as_many_as_allowed;
    FileDescriptor fd(
        ::accept4(server.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) {
      // A client that left before it was taken makes way for the next; anything else waits for
      // the next turn.
      if (errno == ECONNABORTED || errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        return Accepted::out_of_handles;
      }
      return Accepted::as_many_as_allowed;
    }
    auto client = std::make_unique<ClientConnection>(std::move(fd), accepted++, Clock::now());
    // A local client has usually sent its whole request by now: answer it at once.
    client->advance(reader, server.port);
    if (client->phase() != ClientConnection::Phase::done) clients.push_back(std::move(client));
  }
  return Accepted::as_many_as_allowed;
}

// One turn: waits for what is ready, serves it and takes new clients. False when the server is
// to stop.
bool serve_one_turn(Server& server, Clients& clients, CapsuleReader& reader,
                    std::vector<pollfd>& fds, std::uint64_t& accepted,
                    Clock::time_point& accepts_paused_until) {
  auto now = Clock::now();
  const bool paused = accepts_paused_until > now;
  const bool room = clients.size() < kMaxConnections ||
                    std::any_of(clients.begin(), clients.end(), [](const auto& c) {
                      return c->phase() == ClientConnection::Phase::head;
                    });
  const bool accepting = room && !paused;
  fds.clear();
  fds.push_back({server.wake_read.get(), POLLIN, 0});
  // A negative descriptor is skipped by poll: with no room, new clients wait in the backlog.
  fds.push_back({accepting ? server.listener.get() : -1, POLLIN, 0});
  int timeout = paused ? milliseconds_until(accepts_paused_until, now) : -1;
  for (const auto& client : clients) {
    fds.push_back({client->fd(), client->wanted_events(), 0});
    const int left = milliseconds_until(client->deadline(), now);
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0) {
    if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return true;
  }
  if (fds[0].revents != 0 || !server.running.load()) return false;
  now = Clock::now();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    ClientConnection& client = *clients[i];
    if (fds[i + 2].revents != 0) {
      client.advance(reader, server.port);
    } else if (client.deadline() <= now) {
      client.expire(reader, server.port);
    }
  }
  const std::size_t held = clients.size();
  std::erase_if(clients, [](const auto& c) { return c->phase() == ClientConnection::Phase::done; });
  // A closed connection gave back a handle: a client waiting for one may be taken now.
  if (clients.size() < held) accepts_paused_until = {};
  if ((fds[1].revents & POLLIN) != 0 &&
      accept_clients(server, clients, reader, accepted) == Accepted::out_of_handles) {
    accepts_paused_until = Clock::now() + kAcceptPauseWithoutHandles;
  }
  return true;
}

void serve_memory_api(Server& server) {
  CapsuleReader reader(server.db_path);
  Clients clients;
  std::vector<pollfd> fds;
  std::uint64_t accepted = 0;
  Clock::time_point accepts_paused_until{};  // new clients wait until then; past: none wait
  while (server.running.load()) {
    try {
      if (!serve_one_turn(server, clients, reader, fds, accepted, accepts_paused_until)) break;
    } catch (...) {
      // Nothing thrown may end the thread or the program. The connections held may be half-way
      // through a change: they are closed, and the server goes on with the next clients.
      clients.clear();
      std::this_thread::sleep_for(kPauseAfterFailedTurn);
    }
  }
  clients.clear();
  server.listener.reset();
}

struct LocalApiState {
  Mutex mutex;
  std::unique_ptr<Server> server QM_GUARDED_BY(mutex);
  // The url and port of a server that a capsule switch stopped, reported as not running.
  std::optional<LocalMemoryApiStatus> stopped_by_switch QM_GUARDED_BY(mutex);
  bool poisoned QM_GUARDED_BY(mutex) = false;
};

// Never destroyed: a server still running at process exit ends with the process.
LocalApiState& local_api_state() {
  static auto* state = new LocalApiState;
  return *state;
}

void stop_server(std::unique_ptr<Server>& server) {
  if (!server) return;
  server->running.store(false);
  const char wake = 1;
  (void)!::write(server->wake_write.get(), &wake, 1);
  if (server->thread.joinable()) server->thread.join();
  server.reset();
}

std::string url_for_port(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

LocalMemoryApiStatus status_of(const LocalApiState& state) QM_REQUIRES(state.mutex) {
  if (state.server == nullptr) return state.stopped_by_switch.value_or(LocalMemoryApiStatus{});
  return {state.server->running.load(), url_for_port(state.server->port),
          static_cast<std::int64_t>(state.server->port)};
}

Result<std::unique_ptr<Server>> start_server(const std::filesystem::path& db_path,
                                             std::uint16_t port) {
  auto server = std::make_unique<Server>();
  server->db_path = db_path;
  server->listener =
      FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (server->listener.get() < 0) return fail(os_error_text(errno));
  const int one = 1;
  // Lets a restart bind while closed connections of the old server linger in TIME_WAIT; a port
  // held by a listening program is still refused.
  ::setsockopt(server->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(server->listener.get(), 128) != 0) {
    return fail(os_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(server->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(os_error_text(errno));
  }
  server->port = ntohs(address.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  server->wake_read = FileDescriptor(pipe_fds[0]);
  server->wake_write = FileDescriptor(pipe_fds[1]);
  try {
    Server& served = *server;
    server->thread = std::thread([&served] {
      try {
        serve_memory_api(served);
      } catch (...) {
        // The reader could not even be made: the server reports itself stopped.
        served.running.store(false);
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("could not start the memory API thread: ") + e.what());
  }
  return server;
}

}  // namespace

namespace memory_api_testing {
void set_request_probe(void (*probe)()) {
  request_probe.store(probe);
}
}  // namespace memory_api_testing

Result<LocalMemoryApiStatus> configure_memory_api_server(const std::filesystem::path& db_path,
                                                         const LocalMemoryApiRequest& req) {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned) return fail("Local API state poisoned");
  try {
    stop_server(state.server);
    state.stopped_by_switch.reset();
    if (!req.enabled) return LocalMemoryApiStatus{};
    auto started = start_server(db_path, req.port.value_or(kDefaultMemoryApiPort));
    if (!started) return started.failure();
    state.server = std::move(*started);
    return status_of(state);
  } catch (...) {
    state.poisoned = true;
    return fail("Local API state poisoned");
  }
}

Result<LocalMemoryApiStatus> get_local_memory_api_status() {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned) return fail("Local API state poisoned");
  return status_of(state);
}

void stop_memory_api() {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned) return;
  try {
    stop_server(state.server);
  } catch (...) {
    state.poisoned = true;
  }
}

void stop_memory_api_for_capsule_switch(const std::filesystem::path& open_db_path) {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned || state.server == nullptr || state.server->db_path == open_db_path) return;
  try {
    const std::uint16_t port = state.server->port;
    stop_server(state.server);
    state.stopped_by_switch = LocalMemoryApiStatus{false, url_for_port(port), port};
  } catch (...) {
    state.poisoned = true;
  }
}

}  // namespace qm
