/*
 * Turns the raw bytes of an HTTP request head into a path, a host and a declared body length, and
 * decides whether that host names this server. Lines end at a line feed, with a carriage return
 * before it tolerated, and a head cut short still yields what it holds. Parsing rejects nothing:
 * it leaves fields unset or counts repeats, and the host check judges from those.
 */
#include "memory/memory_api_request.h"

namespace qm::memory_api {
namespace {

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The second word of the first line, or "/" when there is none.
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
  // For "GET /memory HTTP/1.1" the word runs from 4 to 11 and gives "/memory"; for "GET" alone
  // start and end are both 3, which gives "/". A query string stays part of the path.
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

std::optional<std::uint64_t> decimal_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    // The bound is tested before multiplying, so n * 10 + 9 still fits in 64 bits and a longer
    // number is refused instead of wrapping round.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

RequestHead read_request_head(std::string_view head) {
  RequestHead request;
  request.path = request_path(head);
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t start = at + 1;
    const std::size_t end = head.find('\n', start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    at = end;
    // The blank line ends the headers; bytes after it belong to a body and must not be read as
    // header lines.
    if (trim_blanks(line).empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_ascii(trim_blanks(line.substr(0, colon)));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name == "host") {
      // Repeats are counted although only the last value is kept, so that host_names_this_server
      // can refuse a head with more than one Host.
      ++request.host_count;
      request.host = std::string(value);
    } else if (name == "content-length") {
      // A malformed length leaves an earlier valid one in place.
      if (auto length = decimal_length(value)) request.content_length = length;
    }
  }
  return request;
}

bool host_names_this_server(const RequestHead& head, std::uint16_t port) {
  if (head.host_count != 1 || !head.host) return false;
  const std::string suffix = ":" + std::to_string(port);
  // The comparison is exact apart from letter case: on port 39217 "LOCALHOST:39217" passes, while
  // "localhost" without a port does not.
  const std::string host = lower_ascii(*head.host);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

}  // namespace qm::memory_api
