// The loopback memory API over real sockets on 127.0.0.1: routes and bodies, 404s, the Host
// check, idle and half-sent clients, restarts on the same port, a peer that leaves mid-answer, a
// large request, a capsule file that has vanished or been replaced, answers that follow changes
// to the capsule, and the server stopping when another capsule is opened.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "memory/memory_api.h"
#include "memory/memory_export.h"
#include "memory/memory_health.h"
#include "memory_fixture.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

using testing::MemoryCapsule;

// A bound for failures only: a healthy server answers long before it.
constexpr int kClientTimeoutSeconds = 20;

// Opens a blocking TCP connection to 127.0.0.1. The caller owns and closes the returned
// descriptor. A failed connect gives -1, which several tests use as proof that nothing listens on
// the port any more.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before the connect, so that on Linux the send timeout bounds the connect as well. A
  // receive that runs out returns -1, which ends the loop in read_to_end, so a silent server fails
  // a test instead of hanging it.
  timeval timeout{kClientTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A send may take only part of the text, so the loop drops what was taken and goes on.
// MSG_NOSIGNAL turns a closed peer into an error return, where the default SIGPIPE would end the
// whole test program. An error just stops the sending; callers judge by what they read back.
void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Collects bytes until the peer closes (0) or a receive fails (-1). It does not look at
// Content-Length, so it counts on the server closing the connection after each answer.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string http_exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  // The text has no blank line, so parse hands it on as the status line and a failed check prints
  // it.
  if (fd < 0) return "<no connection>";
  send_text(fd, request);
  std::string response = read_to_end(fd);
  ::close(fd);
  return response;
}

// True while the server has neither answered nor closed the connection.
bool still_waiting(int fd) {
  char byte;
  // MSG_PEEK leaves the byte in the queue, so a later read_to_end still gets the whole answer, and
  // MSG_DONTWAIT returns at once. A result of 1 means an answer has begun and 0 means the server
  // closed; only "nothing yet" counts as waiting.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

struct Response {
  std::string status_line;
  std::vector<std::string> headers;
  std::string body;
};

// Splits at the first blank line. Without one the whole text becomes the status line, so a
// connection closed unanswered yields "" and can be compared like any other status.
Response parse(const std::string& raw) {
  Response r;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    r.status_line = raw;
    return r;
  }
  std::string head = raw.substr(0, head_end);
  r.body = raw.substr(head_end + 4);
  std::size_t at = head.find("\r\n");
  r.status_line = head.substr(0, at);
  // Here `at` is the line break before the next header. With "A\r\nB: 1\r\nC: 2" it starts at 1
  // and next is 7, so substr(3, 4) gives "B: 1"; then next is npos and the rest, "C: 2", is taken
  // as the last header.
  while (at != std::string::npos) {
    const auto next = head.find("\r\n", at + 2);
    r.headers.push_back(head.substr(at + 2, next == std::string::npos ? next : next - at - 2));
    at = next;
  }
  return r;
}

class MemoryApiTest : public ::testing::Test {
 protected:
  // The server belongs to the process, not to the fixture, so it is stopped here before the next
  // test starts its own. TearDown runs before the members are destroyed, so the capsule still
  // exists at this point.
  void TearDown() override { (void)configure_memory_api_server(capsule.path(), {false, {}}); }

  // Port 0 lets the system pick a free port, and the one really bound is read back from the
  // status. An empty optional asks for the default port instead. A failure is recorded and
  // returned as 0, which is never a usable port.
  std::uint16_t start(std::optional<std::uint16_t> port = 0) {
    auto status = configure_memory_api_server(capsule.path(), {true, port});
    EXPECT_TRUE(status) << (status ? "" : status.error());
    if (!status || !status->port) return 0;
    return static_cast<std::uint16_t>(*status->port);
  }

  // Sends a Host line naming the address and port, because without it the server answers 403
  // whatever the path.
  std::string get(std::uint16_t port, const std::string& path, std::string method = "GET") {
    return http_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port) + "\r\n\r\n");
  }

  MemoryCapsule capsule;
};

TEST_F(MemoryApiTest, RoutesAndBodies) {
  capsule.seed_item({.key = "tone", .value = "Kurz und b\u00fcndig"});
  capsule.seed_proposal("summary", "pending", "{\"a\":1}");
  const auto port = start();
  ASSERT_NE(port, 0);
  auto status = get_local_memory_api_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status,
            (LocalMemoryApiStatus{true, "http://127.0.0.1:" + std::to_string(port), port}));

  const Response health = parse(get(port, "/health"));
  EXPECT_EQ(health.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(health.headers,
            (std::vector<std::string>{"Content-Type: application/json",
                                      "Content-Length: " + std::to_string(health.body.size()),
                                      "Connection: close"}));
  // The exact text fixes the two-space indent and the order of the keys as well as the counts.
  EXPECT_EQ(health.body,
            "{\n  \"memory\": {\n    \"active_count\": 1,\n    \"conflict_count\": 0,\n"
            "    \"conflicts\": [],\n    \"deprecated_count\": 0,\n"
            "    \"old_unconfirmed_count\": 0,\n    \"pending_proposal_count\": 1\n  },\n"
            "  \"status\": \"ok\"\n}");

  // POST here and DELETE below are answered as GET is: the method plays no part in choosing the
  // route.
  const Response memory = parse(get(port, "/memory", "POST"));
  EXPECT_EQ(memory.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(memory.headers[1], "Content-Length: " + std::to_string(memory.body.size()));
  const auto items = nlohmann::json::parse(memory.body);
  EXPECT_EQ(items["saved_memory"][0]["value"], "Kurz und b\u00fcndig");
  EXPECT_EQ(items["saved_memory"][0]["pinned"], 0);
  EXPECT_EQ(parse(get(port, "/memory")).body, memory.body);

  const auto proposals = nlohmann::json::parse(parse(get(port, "/proposals", "DELETE")).body);
  // The payload is compared with a string: it is passed on as stored text, not unfolded into a
  // nested object.
  EXPECT_EQ(proposals["memory_proposals"][0]["payload_json"], "{\"a\":1}");
}

TEST_F(MemoryApiTest, ExportStatusNamesTheLastExport) {
  const auto port = start();
  // The export is made after the server has started, so the answer has to come from what the
  // capsule holds now and not from its state at the start.
  auto exported =
      export_memory_bundle(capsule.open(), {.export_dir = (capsule.dir() / "x").string()});
  ASSERT_TRUE(exported);
  const Response r = parse(get(port, "/export-status"));
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  const auto body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["last_export"]["exported_at"], exported->exported_at);
  // nlohmann::json keeps object keys sorted, so begin() is the smallest key whatever order was
  // sent. The check says that no key sorting before "conflicts_path" is present.
  EXPECT_EQ(body["last_export"].begin().key(), "conflicts_path");
}

TEST_F(MemoryApiTest, NotFoundPaths) {
  const auto port = start();
  // Paths must match exactly: a trailing slash, another case or a query string each make the path
  // an unknown one.
  for (const char* path : {"/health/", "/HEALTH", "/memory?limit=1", "/", "/export-status/x"}) {
    const Response r = parse(get(port, path));
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << path;
    EXPECT_EQ(r.body, "{\n  \"error\": \"not found\"\n}") << path;
  }
}

TEST_F(MemoryApiTest, OnlyItsOwnHostNamesAreServed) {
  const auto port = start();
  const std::string p = std::to_string(port);
  struct Case {
    std::string host_lines;
    bool served;
  };
  // A request is served only with one Host line that carries both a loopback name and the right
  // port; header name and host name are compared without regard to case. In the last case a
  // correct first line does not make up for the second.
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", true},
      {"Host: localhost:" + p + "\r\n", true},
      {"host: LOCALHOST:" + p + "\r\n", true},
      {"Host: evil.example:" + p + "\r\n", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: 127.0.0.1:1\r\n", false},
      {"", false},
      {"Host: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n", false},
  };
  for (const auto& c : cases) {
    const Response r =
        parse(http_exchange(port, "GET /health HTTP/1.1\r\n" + c.host_lines + "\r\n"));
    EXPECT_EQ(r.status_line, c.served ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden")
        << c.host_lines;
    // Neither a served nor a refused answer may carry a CORS header, since such a header could let
    // a browser hand the answer to a page of another origin.
    for (const auto& header : r.headers) {
      EXPECT_EQ(header.find("Access-Control"), std::string::npos) << header;
    }
  }
}

TEST_F(MemoryApiTest, AnIdleClientDoesNotHoldTheServer) {
  const auto port = start();
  // Connected first and left silent, so the request below has to be answered while this connection
  // is still open.
  const int idle = connect_to(port);
  ASSERT_GE(idle, 0);
  EXPECT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
  // The idle client is let go without an answer.
  EXPECT_EQ(read_to_end(idle), "");
  ::close(idle);
}

TEST_F(MemoryApiTest, RestartOnTheSamePortAtOnce) {
  const auto port = start();
  ASSERT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
  for (int i = 0; i < 3; ++i) {
    // Each round asks for the port just after a connection on it was closed. Connections that the
    // server closed first can linger in TIME_WAIT, which would make a plain bind of the same port
    // fail.
    ASSERT_EQ(start(port), port);
    EXPECT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
  }
  auto stopped = configure_memory_api_server(capsule.path(), {false, {}});
  ASSERT_TRUE(stopped);
  // A stop asked for here puts the status back to its default, port included. A stop caused by
  // switching capsules keeps the port, as OnlyTheOpenCapsuleIsServed checks.
  EXPECT_EQ(*stopped, LocalMemoryApiStatus{});
  EXPECT_EQ(*get_local_memory_api_status(), LocalMemoryApiStatus{});
  EXPECT_EQ(connect_to(port), -1);  // the listener is closed once the stop returns
}

TEST_F(MemoryApiTest, PortHeldByAnotherProgram) {
  const auto running = start();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // sin_port stays 0, so the system chooses the port and getsockname below reads it back in
  // network byte order; hence the ntohs when it is passed on.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  auto refused = configure_memory_api_server(capsule.path(), {true, ntohs(address.sin_port)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Address already in use (os error 98)");
  // A refused start does not fall back to the server that ran before: the status is the stopped
  // one and the old port no longer accepts connections.
  EXPECT_EQ(*get_local_memory_api_status(), LocalMemoryApiStatus{});
  EXPECT_EQ(connect_to(running), -1);
  ::close(holder);
}

TEST_F(MemoryApiTest, APeerThatLeavesMidAnswer) {
  // SQLite's printf repeats the character 2000 times, so 4000 rows make about 8 MB of values. That
  // is meant to be more than the socket buffers take at once, so the server is still sending when
  // the client goes.
  capsule.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO saved_memory_items (type, scope, key, value) "
      "SELECT 'rule', 'global', 'k' || i, printf('%.2000c', 'v') FROM n");
  const auto port = start();
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_text(fd, "GET /memory HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    char first[16];
    // Waiting for the first bytes makes sure the answer has begun. Linger with a time of zero then
    // makes the close send a reset and drop unread data, so the server's next sends fail.
    ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
    linger reset{1, 0};  // leave with a reset, mid-answer
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  EXPECT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
}

TEST_F(MemoryApiTest, ALargeRequestGetsItsAnswer) {
  const auto port = start();
  // If a server closes while received bytes are still unread, TCP may send a reset and the client
  // can lose an answer already sent. The 200 therefore shows that a 2 MB body does not cost the
  // client its answer, although the route has no use for it.
  const std::string body(2 * 1024 * 1024, 'x');
  const std::string request = "POST /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Padding: " + std::string(8000, 'p') +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body;
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_text(fd, request);
  const Response r = parse(read_to_end(fd));
  ::close(fd);
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(r.body.find("\"status\": \"ok\""), std::string::npos);
}

TEST_F(MemoryApiTest, AVanishedCapsuleFileAnswers500AndIsNotMadeAgain) {
  const auto port = start();
  // SQLite by default creates a missing file when it opens one, which would turn a lost capsule
  // into an empty one. The last check makes sure that the request left nothing at the path.
  std::filesystem::remove(capsule.path());
  const Response r = parse(get(port, "/health"));
  EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(r.body.find("\"error\": "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(capsule.path()));
}

TEST_F(MemoryApiTest, ClientsThatHaveNotSentTheirHeadHoldNoOne) {
  const auto port = start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string sent;    // before falling silent
    std::string answer;  // the status line once its time is up ("" when let go unanswered)
  };
  // Ten clients send nothing at all; two more stop partway through the head. When their time is
  // up, whatever arrived is judged as it stands: a head with a valid Host line but no closing
  // blank line still gets its 200.
  std::vector<Case> cases(10, Case{"", ""});
  cases.push_back({"GET /hea", "HTTP/1.1 403 Forbidden"});  // no Host line came
  cases.push_back({"GET /health HTTP/1.1\r\n" + host, "HTTP/1.1 200 OK"});
  std::vector<int> waiting;
  for (const Case& c : cases) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_text(fd, c.sent);
    waiting.push_back(fd);
  }

  EXPECT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
  // None of the twelve may have been answered or closed yet. This shows that the request above was
  // served beside them and not after their time had run out.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(still_waiting(waiting[i])) << "client " << i << " sent '" << cases[i].sent << "'";
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(parse(read_to_end(waiting[i])).status_line, cases[i].answer) << cases[i].sent;
    ::close(waiting[i]);
  }
}

TEST_F(MemoryApiTest, ABodyThatNeverEndsIsReadOnlySoFar) {
  const auto port = start();
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_text(fd, "POST /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: 100000000000\r\n\r\n");
  const std::string chunk(64 * 1024, 'x');
  // The head promises 100 GB, but the loop stops at 512 MB. Reaching that bound means the server
  // kept on reading, and the test fails.
  constexpr std::size_t kFarMoreThanDrained = 512 * 1024 * 1024;
  std::size_t pushed = 0;
  int error = 0;
  while (pushed < kFarMoreThanDrained) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      // Saved at once, because the close and later calls may overwrite errno. If the server merely
      // stopped reading without closing, the send timeout would leave EAGAIN here, and the check
      // on EPIPE or ECONNRESET would fail.
      error = errno;
      break;
    }
    pushed += static_cast<std::size_t>(n);
  }
  ::close(fd);
  EXPECT_LT(pushed, kFarMoreThanDrained);
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "send stopped with errno " << error;
  EXPECT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
}

TEST_F(MemoryApiTest, AnswersFollowEveryChangeToTheCapsule) {
  const auto first = capsule.seed_item({.key = "tone", .value = "Short answers"});
  const auto port = start();
  const auto body_of = [&](const char* path) {
    return nlohmann::json::parse(parse(get(port, path)).body);
  };
  struct Step {
    std::string change;
    const char* path;
    std::function<bool(const nlohmann::json&)> shows_it;
  };
  // The first item is deleted by id because by then two rows have the key 'tone', and a delete by
  // key would remove both.
  const std::string id = std::to_string(first);
  // The steps build on each other, so their order matters. The second 'tone' row with another
  // value makes the one conflict. Three items exist before the delete, and two remain: the newer
  // 'tone' and the deprecated 'lang', which /memory still lists.
  const Step steps[] = {
      {"INSERT INTO saved_memory_items (type, scope, key, value) "
       "VALUES ('rule', 'global', 'lang', 'German')",
       "/memory", [](const auto& b) { return b["saved_memory"].size() == 2; }},
      {"UPDATE saved_memory_items SET value = 'Long answers' WHERE key = 'tone'", "/memory",
       [](const auto& b) {
         for (const auto& row : b["saved_memory"]) {
           if (row["key"] == "tone") return row["value"] == "Long answers";
         }
         return false;
       }},
      {"INSERT INTO saved_memory_items (type, scope, key, value) "
       "VALUES ('rule', 'global', 'tone', 'Exact answers')",
       "/health", [](const auto& b) { return b["memory"]["conflict_count"] == 1; }},
      {"UPDATE saved_memory_items SET status = 'deprecated' WHERE key = 'lang'", "/health",
       [](const auto& b) { return b["memory"]["deprecated_count"] == 1; }},
      {"INSERT INTO memory_proposals (proposal_type, target_scope, payload_json, status) "
       "VALUES ('summary', 'global', '{}', 'pending')",
       "/proposals", [](const auto& b) { return b["memory_proposals"].size() == 1; }},
      {"UPDATE memory_proposals SET status = 'rejected'", "/health",
       [](const auto& b) { return b["memory"]["pending_proposal_count"] == 0; }},
      {"DELETE FROM saved_memory_items WHERE id = " + id, "/memory",
       [](const auto& b) { return b["saved_memory"].size() == 2; }},
  };
  for (const Step& step : steps) {
    // Every route is read before the change, so any answer the server keeps is in place by then.
    // An answer that was not renewed would show the old state in the check below.
    for (const char* path : {"/health", "/memory", "/proposals"}) (void)body_of(path);
    capsule.exec(step.change);
    EXPECT_TRUE(step.shows_it(body_of(step.path))) << step.change << "\n" << body_of(step.path);
  }
}

TEST_F(MemoryApiTest, AnItemGrowsOldWithoutAnyChangeToTheCapsule) {
  // Confirmed three seconds short of the age at which it counts as unconfirmed for long.
  capsule.exec(
      "INSERT INTO saved_memory_items (type, scope, key, value, last_confirmed_at) VALUES "
      "('rule', 'global', 'tone', 'Short', datetime('now', '-90 days', '+3 seconds'))");
  const auto port = start();
  // Reads the count through the server each time. Nothing writes to the capsule after the start,
  // so only the passing of time can change the result.
  const auto old_count = [&] {
    const auto body = nlohmann::json::parse(parse(get(port, "/health")).body);
    return body["memory"]["old_unconfirmed_count"].get<int>();
  };
  ASSERT_EQ(old_count(), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int seen = 0;
  // The assignment sits in the condition so that `seen` holds the last reading even when the loop
  // gives up. The count should turn to 1 after about three seconds; twenty leaves room for a slow
  // machine.
  while ((seen = old_count()) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, 1);
}

// The kept health is trusted while the threshold text worked out here has not passed an item's
// age: it must be the database's own text for the same second.
TEST_F(MemoryApiTest, TheAgeThresholdIsTheDatabasesOwn) {
  auto db = capsule.connect();
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Both texts have a resolution of one second. When the clock shows the same second before and
    // after the query, the database read its own clock within that second too, and the texts can
    // be compared. Otherwise the attempt is repeated, up to five times.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto st = db.prepare("SELECT datetime('now', '-90 days')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    // Copied into a string because SQLite's pointer is valid only until the statement is stepped,
    // reset or finalized.
    const std::string database_text =
        reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 0));
    const auto after = std::chrono::system_clock::now();
    if (std::chrono::floor<std::chrono::seconds>(after) != before) continue;  // a second passed
    EXPECT_EQ(old_unconfirmed_threshold(after), database_text);
    return;
  }
  FAIL() << "the clock kept crossing seconds";
}

TEST_F(MemoryApiTest, ACapsuleFileReplacedUnderTheServerIsReadAfresh) {
  capsule.seed_item({.key = "tone", .value = "from the first file"});
  MemoryCapsule other;
  other.seed_item({.key = "tone", .value = "from the second file"});
  const auto port = start();
  // Returns either the stored value or the status line of a failed answer, so that one string
  // comparison covers both outcomes.
  const auto value = [&] {
    const Response r = parse(get(port, "/memory"));
    if (r.status_line != "HTTP/1.1 200 OK") return r.status_line;
    return nlohmann::json::parse(r.body)["saved_memory"][0]["value"].get<std::string>();
  };
  EXPECT_EQ(value(), "from the first file");
  std::filesystem::remove(capsule.path());
  EXPECT_EQ(value(), "HTTP/1.1 500 Internal Server Error");
  // The second file takes over the path while the server keeps running. The right answer shows
  // that it does not hold on to the first file, nor to the failure in between.
  std::filesystem::rename(other.path(), capsule.path());
  EXPECT_EQ(value(), "from the second file");
}

// The program's connection on a file that was replaced keeps that file's log under the path's
// names. The reader must neither read the new file through that log nor copy it into the new file.
TEST_F(MemoryApiTest, AReplacedFilesLogIsNeitherReadNorCopiedIntoItsSuccessor) {
  capsule.seed_item({.key = "tone", .value = "from the first file"});
  MemoryCapsule other;
  other.seed_item({.key = "tone", .value = "from the second file"});
  // Stands for the command connection: its last change is in the log only.
  auto first = capsule.connect();
  // With automatic checkpoints off, the update below stays in the write-ahead log, while the
  // database file itself still has the old value. Reading 'from the first log' proves that the
  // server's reader uses the log.
  ASSERT_TRUE(first.exec("PRAGMA wal_autocheckpoint = 0;"));
  auto changed = first.exec("UPDATE saved_memory_items SET value = 'from the first log';");
  ASSERT_TRUE(changed) << changed.error();
  const auto port = start();
  const auto value = [&] {
    const Response r = parse(get(port, "/memory"));
    if (r.status_line != "HTTP/1.1 200 OK") return r.status_line;
    return nlohmann::json::parse(r.body)["saved_memory"][0]["value"].get<std::string>();
  };
  EXPECT_EQ(value(), "from the first log");
  // The rename replaces only the database file; the log beside it still belongs to the first one.
  // An error is the right answer here, since a value from either file could be a mixture of the
  // two.
  std::filesystem::rename(other.path(), capsule.path());
  EXPECT_EQ(value(), "HTTP/1.1 500 Internal Server Error");

  // The reader's connection closes (a close may copy its log into its file), then reopening the
  // capsule removes what the replaced file left beside it.
  ASSERT_TRUE(configure_memory_api_server(capsule.path(), {false, {}}));
  remove_database_side_files(capsule.path());
  // Pages copied over from the old log would show up here as 'from the first log'.
  EXPECT_EQ(capsule.text("SELECT value FROM saved_memory_items"), "from the second file");
}

// Nothing thrown while a request is served ends the server's thread or the program: the
// connection being served is closed, and the next client is answered.
TEST_F(MemoryApiTest, NothingThrownWhileServingEndsTheServer) {
  // The probe is shared by the whole process. The destructor removes it on every way out of the
  // test, including a failed assertion, so that it cannot throw in later tests.
  struct ProbeReset {
    ~ProbeReset() { memory_api_testing::set_request_probe(nullptr); }
  } reset;
  const auto port = start();
  // The unary plus turns both lambdas into plain function pointers, giving the list one element
  // type. The second throws an int, which a handler for std::exception alone would let through.
  for (auto probe : {+[] { throw std::runtime_error("out of memory"); }, +[] { throw 7; }}) {
    memory_api_testing::set_request_probe(probe);
    EXPECT_EQ(get(port, "/health"), "");
    memory_api_testing::set_request_probe(nullptr);
    EXPECT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");
  }
  auto status = get_local_memory_api_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->enabled);
}

// Counts the processor time of all threads in the process, so the server's thread is included.
double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Out of file handles a client waiting in the backlog cannot be taken. The server waits for a
// handle to come free instead of waking at once again and again, and takes the client then.
TEST_F(MemoryApiTest, OutOfFileHandlesTheServerWaitsInsteadOfSpinning) {
  const auto port = start();
  ASSERT_EQ(parse(get(port, "/health")).status_line, "HTTP/1.1 200 OK");

  // A low limit just above the handles open now, every free handle taken, one given back for
  // the client's own socket.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = before;
  // Only the soft limit is lowered; with the hard limit untouched, the old value can be restored
  // later. The limit is one above the largest usable number: with 20 as the highest open handle it
  // becomes 36, and handles up to 35 can be taken.
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(fillers.front(), 0);
  // dup takes the lowest free number each time until none is left. The check on EMFILE makes sure
  // that it was the limit that ended the loop and not some other error.
  for (int fd; (fd = ::dup(fillers.front())) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ::close(fillers.back());
  fillers.pop_back();
  // The connect succeeds although the server has no handle to accept with, because the kernel
  // completes the handshake and keeps the connection in the backlog.
  const int client = connect_to(port);
  ASSERT_GE(client, 0);
  send_text(client, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");

  // While no handle is free the server cannot answer; a loop woken again and again by the
  // waiting client would spend this whole time on the processor.
  const double cpu_before = process_cpu_seconds();
  pollfd waiting{client, POLLIN, 0};
  // A result of 0 means that for 800 ms neither an answer nor a close arrived. A thread spinning
  // all that time would use up to 0.8 seconds of processor time, far above the 0.15 allowed below.
  EXPECT_EQ(::poll(&waiting, 1, 800), 0);
  EXPECT_LT(process_cpu_seconds() - cpu_before, 0.15);

  // Frees the handles without opening another connection, so the waiting client must be taken
  // without a new one arriving to prompt the server.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(parse(read_to_end(client)).status_line, "HTTP/1.1 200 OK");
  ::close(client);
}

// Opening or creating a capsule other than the served one stops the server, so it never serves
// a capsule that is not the open one; a failed open, or opening the served capsule again, keeps
// it serving.
TEST(MemoryApiCapsuleSwitch, OnlyTheOpenCapsuleIsServed) {
  CommandFixture page;
  const auto capsule_call = [&](const char* command, const std::string& name,
                                const char* passphrase) {
    return page.call(command, {{"path", name}, {"passphrase", passphrase}});
  };
  ASSERT_TRUE(capsule_call("create_capsule", "b.db", "pw-b").ok);
  const auto created = capsule_call("create_capsule", "a.db", "pw-a");
  ASSERT_TRUE(created.ok) << created.text;
  const std::string a_path = nlohmann::json::parse(created.text)["path"];
  {
    // Puts a value into a.db that is looked for in the answers below, so that an answer from any
    // other capsule can be told apart.
    auto db = open_capsule_db(a_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("INSERT INTO saved_memory_items (type, scope, key, value) "
                 "VALUES ('rule', 'global', 'tone', 'kept in a')"));
  }

  struct Case {
    const char* what;
    const char* command;
    const char* name;
    const char* passphrase;
    bool keeps_serving;
  };
  const Case cases[] = {
      {"opening another capsule", "open_capsule", "b.db", "pw-b", false},
      {"creating another capsule", "create_capsule", "c.db", "pw-c", false},
      {"a failed open of another capsule", "open_capsule", "b.db", "wrong", true},
      {"opening the served capsule again", "open_capsule", "a.db", "pw-a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings every case to the same start, with a.db open and served, since the case before may
    // have left b.db or c.db open.
    ASSERT_TRUE(capsule_call("open_capsule", "a.db", "pw-a").ok);
    const auto started =
        page.call("configure_local_memory_api", {{"req", {{"enabled", true}, {"port", 0}}}});
    ASSERT_TRUE(started.ok) << started.text;
    const auto port = nlohmann::json::parse(started.text)["port"].get<std::uint16_t>();

    (void)capsule_call(c.command, c.name, c.passphrase);

    const auto status = nlohmann::json::parse(page.call("get_local_memory_api_status").text);
    EXPECT_EQ(status["enabled"], c.keeps_serving);
    // The status still names the port it ran on, so the page can start it there again.
    EXPECT_EQ(status["port"], port);
    const std::string answer = http_exchange(
        port, "GET /memory HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    // Searches the raw answer, so a refused connection, which yields "<no connection>", counts as
    // not serving just as an answer without the value does.
    EXPECT_EQ(answer.find("kept in a") != std::string::npos, c.keeps_serving) << answer;
    if (!c.keeps_serving) {
      EXPECT_EQ(connect_to(port), -1);
    }
  }
  (void)configure_memory_api_server(a_path, {false, {}});
}

TEST_F(MemoryApiTest, DefaultPortIsTheWellKnownOne) {
  auto status = configure_memory_api_server(capsule.path(), {true, std::nullopt});
  // The default port is fixed and may be in use on the machine running the tests, so a refused
  // start skips the test instead of failing it.
  if (!status) GTEST_SKIP() << "port 39217 is taken here: " << status.error();
  EXPECT_EQ(status->url, "http://127.0.0.1:39217");
  EXPECT_EQ(status->port, 39217);
}

}  // namespace
}  // namespace qm
