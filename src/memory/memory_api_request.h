#pragma once
// What the memory API reads of a request: the path of its request line and the two headers it
// acts on, from whatever part of the head has arrived; and the rule for the Host header. Works on
// bytes from any client, so nothing here assumes the head is well formed or complete.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::memory_api {

struct RequestHead {
  std::string path;                 // the request line's second word, "/" when it has none
  std::optional<std::string> host;  // the last Host header's value
  int host_count = 0;
  // A value of digits only that fits in 64 bits; anything else counts as no length.
  std::optional<std::uint64_t> content_length;
  bool operator==(const RequestHead&) const = default;
};

// `head` is the request line and the header lines up to the blank line that ends them, or as
// much of them as came.
RequestHead read_request_head(std::string_view head);

// Only a name of this server itself: a page served from any other name (DNS rebinding) is
// refused even though its requests reach the loopback address. One Host header, naming
// "127.0.0.1:PORT" or "localhost:PORT" in any case.
bool host_names_this_server(const RequestHead& head, std::uint16_t port);

}  // namespace qm::memory_api
