#pragma once
// One accepted client of the memory API, from its request head through its answer to the
// dropping of what it still sends, driven by the server's poll loop without ever blocking. Each
// phase has its own time bound, so a client slow to send its head, to read its answer or to
// finish a body it declared holds only its own connection, and never past that bound.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "memory/memory_api_reader.h"
#include "memory/memory_api_request.h"
#include "memory/memory_api_response.h"
#include "platform/file_descriptor.h"

namespace qm::memory_api {

using Clock = std::chrono::steady_clock;

// How long a client may take to send its request head. Waiting for it holds no other client.
inline constexpr std::chrono::milliseconds kHeadDeadline{2000};
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
// An answer whose client reads none of it for this long is given up.
inline constexpr std::chrono::milliseconds kWriteStallLimit{2000};
// After answering, what is still arriving of a request (a body) is read and dropped so that the
// close does not reset the connection before the client has read the answer; within bounds.
inline constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDrainDeadline{1000};

class ClientConnection {
 public:
  enum class Phase { head, answer, drain, done };

  ClientConnection(FileDescriptor fd, std::uint64_t order, Clock::time_point now)
      : fd_(std::move(fd)), order_(order), deadline_(now + kHeadDeadline) {}

  int fd() const { return fd_.get(); }
  Phase phase() const { return phase_; }
  // The order in which the server took its clients.
  std::uint64_t order() const { return order_; }
  Clock::time_point deadline() const { return deadline_; }
  short wanted_events() const { return phase_ == Phase::answer ? POLLOUT : POLLIN; }
  void close() { finish(); }

  // Does whatever the socket allows now without waiting.
  void advance(CapsuleReader& reader, std::uint16_t port);
  // Past its deadline: a head that began is answered as it stands, anything else ends.
  void expire(CapsuleReader& reader, std::uint16_t port);

 private:
  void finish();
  void read_head(CapsuleReader& reader, std::uint16_t port, Clock::time_point now);
  void respond(CapsuleReader& reader, std::uint16_t port, Clock::time_point now);
  void write_answer(Clock::time_point now);
  bool request_left_unread();
  bool bytes_waiting() const;
  void drain();

  FileDescriptor fd_;
  std::uint64_t order_ = 0;
  Phase phase_ = Phase::head;
  Clock::time_point deadline_;
  std::string received_;      // the bytes read: the head and perhaps the start of a body
  std::size_t head_end_ = 0;  // index after the blank line; 0 while the head has not ended
  RequestHead head_;
  Response response_;
  std::size_t sent_ = 0;
  std::uint64_t body_left_ = 0;  // declared body bytes not read yet
  std::size_t drained_ = 0;
};

}  // namespace qm::memory_api
