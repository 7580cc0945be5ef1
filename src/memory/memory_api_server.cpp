#include "memory/memory_api_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "memory/memory_api_connection.h"
#include "memory/memory_api_reader.h"
#include "platform/file_io.h"

namespace qm::memory_api {
namespace {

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

int milliseconds_until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  // Rounded up, so a wake-up never comes before the deadline it waits for.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<std::int64_t>(left, 60'000));
}

using Clients = std::vector<std::unique_ptr<ClientConnection>>;

bool is_done(const std::unique_ptr<ClientConnection>& client) {
  return client->phase() == ClientConnection::Phase::done;
}

bool waits_for_head(const std::unique_ptr<ClientConnection>& client) {
  return client->phase() == ClientConnection::Phase::head;
}

// Room for one more: the oldest connection still waiting for its head gives way. False when every
// held connection is past its head (they end within their own bounds).
bool make_room(Clients& clients) {
  if (clients.size() < kMaxConnections) return true;
  ClientConnection* oldest = nullptr;
  for (auto& client : clients) {
    if (waits_for_head(client) && (oldest == nullptr || client->order() < oldest->order())) {
      oldest = client.get();
    }
  }
  if (oldest == nullptr) return false;
  oldest->close();
  std::erase_if(clients, is_done);
  return true;
}

enum class Accepted { as_many_as_allowed, out_of_handles };

// The state of the loop between its turns.
struct Loop {
  CapsuleReader reader;
  Clients clients;
  std::vector<pollfd> fds;
  std::uint64_t accepted = 0;
  Clock::time_point accepts_paused_until{};  // new clients wait until then; past: none wait
};

Accepted accept_clients(int listener, std::uint16_t port, Loop& loop) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    if (!make_room(loop.clients)) return Accepted::as_many_as_allowed;
    FileDescriptor fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) {
      // A client that left before it was taken makes way for the next; anything else waits for
      // the next turn.
      if (errno == ECONNABORTED || errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        return Accepted::out_of_handles;
      }
      return Accepted::as_many_as_allowed;
    }
    auto client = std::make_unique<ClientConnection>(std::move(fd), loop.accepted++, Clock::now());
    // A local client has usually sent its whole request by now: answer it at once.
    client->advance(loop.reader, port);
    if (!is_done(client)) loop.clients.push_back(std::move(client));
  }
  return Accepted::as_many_as_allowed;
}

// One turn: waits for what is ready, serves it and takes new clients. False when the server is to
// stop.
bool serve_one_turn(int wake_fd, int listener, std::uint16_t port, const std::atomic<bool>& running,
                    Loop& loop) {
  auto now = Clock::now();
  const bool paused = loop.accepts_paused_until > now;
  const bool room = loop.clients.size() < kMaxConnections ||
                    std::any_of(loop.clients.begin(), loop.clients.end(), waits_for_head);
  const bool accepting = room && !paused;
  auto& fds = loop.fds;
  fds.clear();
  fds.push_back({wake_fd, POLLIN, 0});
  // A negative descriptor is skipped by poll: with no room, new clients wait in the backlog.
  fds.push_back({accepting ? listener : -1, POLLIN, 0});
  int timeout = paused ? milliseconds_until(loop.accepts_paused_until, now) : -1;
  for (const auto& client : loop.clients) {
    fds.push_back({client->fd(), client->wanted_events(), 0});
    const int left = milliseconds_until(client->deadline(), now);
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0) {
    if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return true;
  }
  if (fds[0].revents != 0 || !running.load()) return false;
  now = Clock::now();
  for (std::size_t i = 0; i < loop.clients.size(); ++i) {
    ClientConnection& client = *loop.clients[i];
    if (fds[i + 2].revents != 0) {
      client.advance(loop.reader, port);
    } else if (client.deadline() <= now) {
      client.expire(loop.reader, port);
    }
  }
  const std::size_t held = loop.clients.size();
  std::erase_if(loop.clients, is_done);
  // A closed connection gave back a handle: a client waiting for one may be taken now.
  if (loop.clients.size() < held) loop.accepts_paused_until = {};
  if ((fds[1].revents & POLLIN) != 0 &&
      accept_clients(listener, port, loop) == Accepted::out_of_handles) {
    loop.accepts_paused_until = Clock::now() + kAcceptPauseWithoutHandles;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<MemoryApiServer>> MemoryApiServer::start(
    const std::filesystem::path& db_path, std::uint16_t port) {
  std::unique_ptr<MemoryApiServer> server(new MemoryApiServer);
  server->db_path_ = db_path;
  server->listener_ =
      FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int listener = server->listener_.get();
  if (listener < 0) return fail(os_error_text(errno));
  const int one = 1;
  // Lets a restart bind while closed connections of the old server linger in TIME_WAIT; a port
  // held by a listening program is still refused.
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    return fail(os_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(os_error_text(errno));
  }
  server->port_ = ntohs(address.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  server->wake_read_ = FileDescriptor(pipe_fds[0]);
  server->wake_write_ = FileDescriptor(pipe_fds[1]);
  try {
    MemoryApiServer& served = *server;
    server->thread_ = std::thread([&served] {
      try {
        served.serve();
      } catch (...) {
        // The reader could not even be made: the server reports itself stopped.
        served.running_.store(false);
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("could not start the memory API thread: ") + e.what());
  }
  return server;
}

MemoryApiServer::~MemoryApiServer() {
  running_.store(false);
  const char wake = 1;
  (void)!::write(wake_write_.get(), &wake, 1);
  if (thread_.joinable()) thread_.join();
}

void MemoryApiServer::serve() {
  Loop loop{CapsuleReader(db_path_)};
  while (running_.load()) {
    try {
      if (!serve_one_turn(wake_read_.get(), listener_.get(), port_, running_, loop)) break;
    } catch (...) {
      // Nothing thrown may end the thread or the program. The connections held may be half-way
      // through a change: they are closed, and the server goes on with the next clients.
      loop.clients.clear();
      std::this_thread::sleep_for(kPauseAfterFailedTurn);
    }
  }
  loop.clients.clear();
  listener_.reset();
}

}  // namespace qm::memory_api
