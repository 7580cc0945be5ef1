// The loopback memory API under load from a second process (wrk, 2 threads, 8 connections, 5 s):
// /health over two capsules of 10,000 saved items, one whose keys repeat across scopes (its
// health lists thousands of conflicts and weighs about a megabyte) and one whose keys are all
// distinct (a small health), each beside a trivial loopback server that answers every request
// with a fixed 200 of the same body size and closes, as the API does. Both serve one connection
// per request; the ratio is the API's share of what the machine's loopback allows.
// Then the time of one /health answer while 200 connections are held that never send a request,
// beside the same with none held: silent clients must not make others wait for their time-outs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "memory/memory_api.h"
#include "memory_bench_capsule.h"

namespace {

// Reads each request up to the end of its head, answers a fixed 200 and closes.
class FixedReplyServer {
 public:
  explicit FixedReplyServer(std::size_t body_size) {
    const std::string body(body_size, ' ');
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FixedReplyServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  FixedReplyServer(const FixedReplyServer&) = delete;
  FixedReplyServer& operator=(const FixedReplyServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::string_view rest = reply_;
      while (!rest.empty()) {
        const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(client);
    }
  }

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct LoadFigure {
  double requests_per_second = 0;
  std::string p99;
  std::string errors;
};

std::string line_with(const std::string& output, std::string_view marker) {
  const auto at = output.find(marker);
  if (at == std::string::npos) return {};
  const auto end = output.find('\n', at);
  return output.substr(at, end == std::string::npos ? end : end - at);
}

std::string second_word(const std::string& line) {
  const auto start = line.find_first_not_of(' ', line.find(' '));
  if (start == std::string::npos) return {};
  return line.substr(start, line.find(' ', start) - start);
}

std::optional<LoadFigure> load(std::uint16_t port, const char* path) {
  const std::string command =
      "wrk -t2 -c8 -d5s --latency http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "wrk failed (is it installed?): %s\n", output.c_str());
    return std::nullopt;
  }
  LoadFigure figure;
  figure.requests_per_second = std::atof(second_word(line_with(output, "Requests/sec")).c_str());
  figure.p99 = second_word(line_with(output, "99%"));
  figure.errors = line_with(output, "Socket errors");
  const std::string non2xx = line_with(output, "Non-2xx");
  if (!non2xx.empty()) figure.errors += (figure.errors.empty() ? "" : "; ") + non2xx;
  if (figure.errors.empty()) figure.errors = "no errors";
  return figure;
}

void print(const char* what, const LoadFigure& figure) {
  std::printf("%-52s %9.0f req/s   p99 %9s   %s\n", what, figure.requests_per_second,
              figure.p99.c_str(), figure.errors.c_str());
}

}  // namespace

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// One whole /health response.
std::string health_response(std::uint16_t port) {
  const int fd = connect_to(port);
  std::string response;
  if (fd >= 0) {
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  return response;
}

// The size of one /health body, read once before the load.
std::size_t health_body_size(std::uint16_t port) {
  const std::string response = health_response(port);
  const auto head_end = response.find("\r\n\r\n");
  return head_end == std::string::npos ? 0 : response.size() - head_end - 4;
}

// One capsule's /health under load beside the fixed-reply server with a body of the same size.
bool compare(const char* what, const std::string& db_path) {
  auto api = qm::configure_memory_api_server(db_path, {true, 0});
  if (!api || !api->port) {
    std::fprintf(stderr, "memory API: %s\n", api ? "no port" : api.error().c_str());
    return false;
  }
  const auto port = static_cast<std::uint16_t>(*api->port);
  const std::size_t body_size = health_body_size(port);
  const auto api_figure = load(port, "/health");
  (void)qm::configure_memory_api_server(db_path, {false, std::nullopt});
  std::optional<LoadFigure> reference;
  {
    FixedReplyServer fixed(body_size);
    if (fixed.port() != 0) reference = load(fixed.port(), "/");
  }
  if (!api_figure || !reference) return false;
  std::printf("-- %s: /health body %zu bytes\n", what, body_size);
  print("memory API /health (wrk -c8)", *api_figure);
  print("fixed-reply loopback server, same body size", *reference);
  std::printf("%-52s %9.2f\n", "memory API / fixed-reply server, req/s",
              reference->requests_per_second > 0
                  ? api_figure->requests_per_second / reference->requests_per_second
                  : 0.0);
  return true;
}

// /health answers, one after another, while `silent` connections that never send anything are
// held open.
bool silent_clients_figure(const std::string& db_path, int silent) {
  auto api = qm::configure_memory_api_server(db_path, {true, 0});
  if (!api || !api->port) return false;
  const auto port = static_cast<std::uint16_t>(*api->port);
  std::vector<int> held;
  for (int i = 0; i < silent; ++i) held.push_back(connect_to(port));
  std::vector<double> samples;
  bool answered = true;
  for (int i = 0; i < 20 && answered; ++i) {
    const auto start = qm::bench::Clock::now();
    answered = health_response(port).starts_with("HTTP/1.1 200 ");
    samples.push_back(qm::bench::milliseconds(qm::bench::Clock::now() - start));
  }
  for (int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  (void)qm::configure_memory_api_server(db_path, {false, std::nullopt});
  if (!answered) {
    std::fprintf(stderr, "memory API: /health was not answered beside %d silent clients\n", silent);
    return false;
  }
  const auto spread = qm::bench::spread_of(samples);
  std::printf(
      "%-52s median %7.2f ms   p95 %7.2f ms\n",
      ("memory API /health, " + std::to_string(silent) + " silent connections held").c_str(),
      spread.median, spread.p95);
  return true;
}

int main() {
  qm::bench::TempRoot root;
  if (root.path.empty()) return 1;
  const std::string repeating = qm::bench::new_capsule(root, "repeating.db");
  if (repeating.empty() || !qm::bench::seed_items(repeating, 10000)) return 1;
  const std::string distinct = qm::bench::new_capsule(root, "distinct.db");
  if (distinct.empty() || !qm::bench::seed_items(distinct, 10000)) return 1;
  {
    auto db = qm::open_capsule_db(distinct);
    if (!db || !db->exec("UPDATE saved_memory_items SET key = 'key ' || id")) return 1;
  }
  const bool ok = compare("10,000 items, keys repeating across scopes", repeating) &&
                  compare("10,000 items, distinct keys", distinct) &&
                  silent_clients_figure(distinct, 0) && silent_clients_figure(distinct, 200);
  return ok ? 0 : 1;
}
