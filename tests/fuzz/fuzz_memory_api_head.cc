// Arbitrary bytes as a client's request head into the memory API's head reader: it must never
// crash or hang, must read only up to the blank line that ends the head, and may let a request
// through only with one Host header naming this server.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "memory/memory_api_request.h"

namespace {

constexpr std::uint16_t kPort = 39217;

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto head = qm::memory_api::read_request_head(text);

  // The path is one word of the first line.
  if (head.path.empty()) std::abort();
  for (char c : head.path) {
    if (is_blank_byte(c)) std::abort();
  }
  if (head.path != "/" && text.substr(0, text.find('\n')).find(head.path) == std::string::npos) {
    std::abort();
  }
  if (head.host.has_value() != (head.host_count > 0)) std::abort();

  // What follows the blank line is a body: a Host or length in it counts for nothing.
  if (const auto end = text.find("\r\n\r\n"); end != std::string_view::npos) {
    if (!(qm::memory_api::read_request_head(text.substr(0, end + 4)) == head)) std::abort();
  }

  if (qm::memory_api::host_names_this_server(head, kPort)) {
    const std::string host = lower_ascii(*head.host);
    if (head.host_count != 1 || (host != "127.0.0.1:39217" && host != "localhost:39217")) {
      std::abort();
    }
  }
  return 0;
}
