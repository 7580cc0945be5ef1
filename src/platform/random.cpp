/*
 * Draws bytes from getrandom and shapes 16 of them into a UUID; when the source fails, uuid_v4
 * passes the failure on and makes no UUID.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/hashing.h"

namespace qm {

Result<std::vector<std::uint8_t>> os_random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked, so each call continues at `filled`.
    const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

Result<std::string> uuid_v4() {
  auto bytes = os_random_bytes(16);
  if (!bytes) return bytes.failure();
  auto& b = *bytes;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = hex_lower(b);
  // 32 digits cut at 8, 12, 16 and 20, plus four hyphens, make 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace qm
