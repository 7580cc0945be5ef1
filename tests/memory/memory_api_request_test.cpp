// The memory API's reading of a request head, on heads a socket test cannot easily send whole or
// tell apart by the answer alone: a Host or length that only a body carries, bare line feeds,
// lengths that are not plain decimal, and request lines without a path.

#include <gtest/gtest.h>

#include "memory/memory_api_request.h"

namespace qm::memory_api {
namespace {

TEST(MemoryApiRequestHead, ReadsThePathHostAndLengthOfTheHeadOnly) {
  struct Case {
    const char* what;
    std::string head;
    std::string path;
    std::optional<std::string> host;
    int host_count;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"a plain head", "GET /health HTTP/1.1\r\nHost: localhost:1\r\nContent-Length: 12\r\n\r\n",
       "/health", "localhost:1", 1, 12},
      {"bare line feeds", "GET /memory HTTP/1.1\nHost: a\n\nHost: b\n", "/memory", "a", 1, {}},
      {"a Host in the body",
       "POST /health HTTP/1.1\r\n\r\nHost: 127.0.0.1:1\r\n",
       "/health",
       {},
       0,
       {}},
      {"names in any case, blanks around values",
       "GET / HTTP/1.1\r\nhOsT:\t a \r\n",
       "/",
       "a",
       1,
       {}},
      {"a line without a colon is passed over",
       "GET /x\r\nnonsense\r\nHost: a\r\n\r\n",
       "/x",
       "a",
       1,
       {}},
      {"two Host lines, the last kept", "GET /x\r\nHost: a\r\nHost: b\r\n\r\n", "/x", "b", 2, {}},
      {"no path", "GET\r\nHost: a\r\n\r\n", "/", "a", 1, {}},
      {"blank request line", "   \r\n\r\n", "/", {}, 0, {}},
      {"a tab between method and path", "GET\t/health\tHTTP/1.1\r\n\r\n", "/health", {}, 0, {}},
      {"a head cut short", "GET /hea", "/hea", {}, 0, {}},
      {"a length with a sign", "POST /x\r\nContent-Length: +5\r\n\r\n", "/x", {}, 0, {}},
      {"a length with a tail", "POST /x\r\nContent-Length: 5 5\r\n\r\n", "/x", {}, 0, {}},
      {"a length past 64 bits",
       "POST /x\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "/x",
       {},
       0,
       {}},
      {"a length near 2^64",
       "POST /x\r\nContent-Length: 18446744073709551609\r\n\r\n",
       "/x",
       {},
       0,
       18446744073709551609ull},
      {"a bad length after a good one keeps the good one",
       "POST /x\r\nContent-Length: 7\r\nContent-Length: x\r\n\r\n",
       "/x",
       {},
       0,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestHead head = read_request_head(c.head);
    EXPECT_EQ(head.path, c.path);
    EXPECT_EQ(head.host, c.host);
    EXPECT_EQ(head.host_count, c.host_count);
    EXPECT_EQ(head.content_length, c.length);
  }
}

}  // namespace
}  // namespace qm::memory_api
