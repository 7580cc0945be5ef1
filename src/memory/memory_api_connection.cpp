#include "memory/memory_api_connection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>

#include "memory/memory_api.h"

namespace qm {
namespace {
std::atomic<void (*)()> request_probe{nullptr};
}  // namespace

namespace memory_api_testing {
void set_request_probe(void (*probe)()) {
  request_probe.store(probe);
}
}  // namespace memory_api_testing

namespace memory_api {
namespace {

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

void ClientConnection::advance(CapsuleReader& reader, std::uint16_t port) {
  const auto now = Clock::now();
  if (phase_ == Phase::head) read_head(reader, port, now);
  if (phase_ == Phase::answer) write_answer(now);
  if (phase_ == Phase::drain) drain();
}

void ClientConnection::expire(CapsuleReader& reader, std::uint16_t port) {
  if (phase_ == Phase::head && !received_.empty()) {
    respond(reader, port, Clock::now());
    write_answer(Clock::now());
    if (phase_ == Phase::drain) drain();
    return;
  }
  finish();
}

void ClientConnection::finish() {
  fd_.reset();
  phase_ = Phase::done;
}

void ClientConnection::read_head(CapsuleReader& reader, std::uint16_t port, Clock::time_point now) {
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

// Any method is answered alike; the Host decides whether the path is served at all.
void ClientConnection::respond(CapsuleReader& reader, std::uint16_t port, Clock::time_point now) {
  if (auto probe = request_probe.load()) probe();
  head_ = read_request_head(
      std::string_view(received_).substr(0, head_end_ == 0 ? received_.size() : head_end_));
  if (!host_names_this_server(head_, port)) {
    response_ = forbidden_host_response();
  } else {
    try {
      response_ = reader.answer(head_.path);
    } catch (const std::exception& e) {
      response_ = failure_response(e.what());
    } catch (...) {
      response_ = failure_response("the answer could not be made");
    }
  }
  phase_ = Phase::answer;
  deadline_ = now + kWriteStallLimit;
}

void ClientConnection::write_answer(Clock::time_point now) {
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

// Whether request bytes are still to come or unread: a declared body longer than what was read,
// a head that never ended, or bytes waiting in the socket.
bool ClientConnection::request_left_unread() {
  const std::size_t body_read = head_end_ == 0 ? 0 : received_.size() - head_end_;
  if (head_end_ != 0 && head_.content_length && *head_.content_length > body_read) {
    body_left_ = *head_.content_length - body_read;
  }
  if (head_end_ == 0 && !received_.empty()) body_left_ = kMaxDrainBytes;
  received_.clear();
  received_.shrink_to_fit();
  return body_left_ > 0 || bytes_waiting();
}

bool ClientConnection::bytes_waiting() const {
  int waiting = 0;
  return ::ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting > 0;
}

// Reads and drops until the declared body has come with nothing more waiting, the peer's end,
// the byte bound or the deadline.
void ClientConnection::drain() {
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

}  // namespace memory_api
}  // namespace qm
