#include "memory/memory_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "capsule/file_io.h"
#include "memory/memory_export.h"
#include "memory/memory_health.h"
#include "memory/memory_json.h"
#include "storage/db.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// How long one client may take to send its request head, and each write may wait.
constexpr std::chrono::milliseconds kRequestDeadline{2000};
constexpr int kSocketTimeoutSeconds = 2;
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// After answering, what is still arriving of a request (a body) is read and dropped so that the
// close does not reset the connection before the client has read the answer.
constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kDrainDeadline{1000};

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

struct RequestHead {
  std::string text;          // the bytes read, head and perhaps the start of a body
  std::size_t head_end = 0;  // index after the blank line; 0 when the head did not end
};

int milliseconds_left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the blank line that ends the head, the size bound, the peer's end or the deadline.
RequestHead read_request_head(int fd) {
  RequestHead head;
  const auto deadline = Clock::now() + kRequestDeadline;
  char buffer[4096];
  while (head.text.size() < kMaxRequestHead) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t searched_from = head.text.size() >= 3 ? head.text.size() - 3 : 0;
    head.text.append(buffer, static_cast<std::size_t>(n));
    if (const auto end = head.text.find("\r\n\r\n", searched_from); end != std::string::npos) {
      head.head_end = end + 4;
      break;
    }
  }
  return head;
}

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

struct Answer {
  std::string_view status;
  nlohmann::json body;
};

Answer error_answer(std::string_view status, std::string text) {
  return {status, nlohmann::json{{"error", std::move(text)}}};
}

Answer rows_answer(const sql::Connection& db, const char* member, std::string_view query) {
  auto rows = query_rows_as_json(db, query);
  if (!rows) return error_answer("500 Internal Server Error", rows.error());
  return {"200 OK", nlohmann::json{{member, std::move(*rows)}}};
}

Answer route(const std::string& db_path, const std::string& path) {
  auto db = open_capsule_db(db_path);
  if (!db) return error_answer("500 Internal Server Error", db.error());
  if (path == "/health") {
    auto health = compute_memory_health(*db);
    if (!health) return error_answer("500 Internal Server Error", health.error());
    return {"200 OK", nlohmann::json{{"memory", memory_health_value(*health)}, {"status", "ok"}}};
  }
  if (path == "/memory") {
    return rows_answer(*db, "saved_memory",
                       "SELECT id, type, scope, scope_id, key, value, confidence, status, "
                       "source_kind, source_id, tags, expires_at, pinned, created_at, updated_at, "
                       "last_confirmed_at FROM saved_memory_items "
                       "ORDER BY status, pinned DESC, updated_at DESC");
  }
  if (path == "/proposals") {
    return rows_answer(*db, "memory_proposals",
                       "SELECT id, proposal_type, source_run_id, target_scope, payload_json, "
                       "status, created_at, reviewed_at FROM memory_proposals "
                       "ORDER BY created_at DESC, id DESC");
  }
  if (path == "/export-status") {
    const auto last = read_last_export();
    return {"200 OK",
            nlohmann::json{{"last_export", last ? to_json_value(*last) : nlohmann::json(nullptr)}}};
  }
  return error_answer("404 Not Found", "not found");
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone away is an error here, never a signal.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_http_response(int fd, const Answer& answer) {
  std::string body;
  try {
    body = pretty_json_text(answer.body);
  } catch (...) {
    body = "{}";
  }
  std::string response = "HTTP/1.1 ";
  response += answer.status;
  response += "\r\nContent-Type: application/json\r\nContent-Length: ";
  response += std::to_string(body.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += body;
  send_all(fd, response);
}

// Whether request bytes are still to come or unread: a declared body longer than what was read,
// a head that never ended, or bytes waiting in the socket.
bool request_left_unread(int fd, const RequestHead& head, const Headers& headers) {
  if (head.head_end == 0 && !head.text.empty()) return true;
  if (headers.content_length && *headers.content_length > head.text.size() - head.head_end) {
    return true;
  }
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void drain_rest(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + kDrainDeadline;
  std::size_t drained = 0;
  char buffer[16384];
  while (drained < kMaxDrainBytes) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    drained += static_cast<std::size_t>(n);
  }
}

void set_socket_timeouts(int fd) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void serve_connection(int fd, const std::string& db_path, std::uint16_t port) {
  set_socket_timeouts(fd);
  const RequestHead head = read_request_head(fd);
  if (head.text.empty()) return;  // nothing asked (idle or gone): nothing to answer
  const Headers headers = read_headers(
      std::string_view(head.text).substr(0, head.head_end == 0 ? head.text.size() : head.head_end));
  Answer answer = host_allowed(headers, port) ? route(db_path, request_path(head.text))
                                              : error_answer("403 Forbidden", "forbidden host");
  if (answer.status == "500 Internal Server Error" && answer.body["error"] == "not found") {
    answer.status = "404 Not Found";
  }
  write_http_response(fd, answer);
  if (request_left_unread(fd, head, headers)) drain_rest(fd);
}

// ---- the server ----------------------------------------------------------------------------

struct Server {
  std::uint16_t port = 0;
  std::atomic<bool> running{true};
  FileDescriptor listener;
  FileDescriptor wake_read;
  FileDescriptor wake_write;
  std::thread thread;
};

void serve_memory_api(Server& server, std::string db_path) {
  while (server.running.load()) {
    pollfd fds[2] = {{server.listener.get(), POLLIN, 0}, {server.wake_read.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      continue;
    }
    if (fds[1].revents != 0 || !server.running.load()) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    FileDescriptor client(::accept4(server.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    serve_connection(client.get(), db_path, server.port);
  }
  server.listener.reset();
}

struct LocalApiState {
  std::mutex mutex;
  std::unique_ptr<Server> server;
  bool poisoned = false;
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

LocalMemoryApiStatus status_of(const Server* server) {
  if (server == nullptr) return {};
  return {server->running.load(), "http://127.0.0.1:" + std::to_string(server->port),
          static_cast<std::int64_t>(server->port)};
}

Result<std::unique_ptr<Server>> start_server(const std::string& db_path, std::uint16_t port) {
  auto server = std::make_unique<Server>();
  server->listener = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
    Server& running = *server;
    server->thread = std::thread([&running, db_path] { serve_memory_api(running, db_path); });
  } catch (const std::system_error& e) {
    return fail(std::string("could not start the memory API thread: ") + e.what());
  }
  return server;
}

}  // namespace

Result<LocalMemoryApiStatus> configure_memory_api_server(const std::string& db_path,
                                                         const LocalMemoryApiRequest& req) {
  LocalApiState& state = local_api_state();
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail("Local API state poisoned");
  try {
    stop_server(state.server);
    if (!req.enabled) return LocalMemoryApiStatus{};
    auto started = start_server(db_path, req.port.value_or(kDefaultMemoryApiPort));
    if (!started) return started.failure();
    state.server = std::move(*started);
    return status_of(state.server.get());
  } catch (...) {
    state.poisoned = true;
    return fail("Local API state poisoned");
  }
}

Result<LocalMemoryApiStatus> memory_api_server_status() {
  LocalApiState& state = local_api_state();
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail("Local API state poisoned");
  return status_of(state.server.get());
}

}  // namespace qm
