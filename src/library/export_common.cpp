// Names, roles, times, file reads and the streaming parse shared by the three export readers.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/file_io.h"
#include "library/export_reader.h"
#include "library/library_text.h"
#include "platform/time_text.h"
#include "platform/utf8.h"

namespace qm {
namespace {

// Deeper documents are refused: no export nests anywhere near this.
constexpr int kMaxJsonDepth = 512;
struct TooDeep {};

// Seconds of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years RFC 3339 can write.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

// UTC text of a second count and its milliseconds, "+00:00" and the fraction only when there is
// one; none outside the four-digit years.
std::optional<std::string> format_epoch(std::int64_t seconds, int millis) {
  if (seconds < kFirstSecond || seconds > kLastSecond) return std::nullopt;
  using namespace std::chrono;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                        static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  std::string text(buffer, static_cast<std::size_t>(n));
  if (millis != 0) {
    n = std::snprintf(buffer, sizeof buffer, ".%03d", millis);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text + "+00:00";
}

// A decimal 64-bit integer: optional sign, then at least one digit and nothing else.
std::optional<std::int64_t> parse_decimal_i64(const std::string& text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == text.size()) return std::nullopt;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// "parse error at line 1, column 2: ..." without the library's "[json.exception...] " tag.
std::string parser_message(const char* what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

Result<std::unique_ptr<PrivateTempDir>> PrivateTempDir::create() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quillmark-import-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return std::unique_ptr<PrivateTempDir>(new PrivateTempDir(pattern));
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool is_zip_path(const std::filesystem::path& path) {
  const std::string extension = path.filename().extension().string();
  return extension.size() == 4 && ascii_iequals(extension, ".zip");
}

bool is_conversations_json_name(std::string_view entry_name) {
  std::string_view name = entry_name;
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < name.size()) name.remove_prefix(slash + 1);
  if (ascii_iequals(name, "conversations.json")) return true;
  return name.starts_with("conversations-") && name.ends_with(".json") &&
         name.size() >= std::string_view("conversations-.json").size();
}

bool is_nested_conversations_zip(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return lower.ends_with(".zip") && (lower.find("conversation") != std::string::npos ||
                                     lower.find("chatgpt") != std::string::npos);
}

std::string nested_archive_file_name(std::string_view sha256_hex) {
  return "quillnote-chatgpt-conversations-" + std::string(sha256_hex.substr(0, 16)) + ".zip";
}

std::string normalize_import_role(std::string_view provider, std::string_view role) {
  if (role.empty()) return std::string(provider);
  std::string lower = ascii_lower(role);
  if (lower == "user" || lower == "human") return "user";
  if (lower == "assistant" || lower == "model" || lower == "grok" || lower == "claude") {
    return "assistant";
  }
  return lower;  // "system" stays "system"
}

std::string epoch_seconds_to_rfc3339(const nlohmann::json& value) {
  if (!value.is_number()) return now_rfc3339_offset();
  const double seconds = value.get<double>();
  std::int64_t whole = 0;
  if (std::isnan(seconds)) {
    whole = 0;
  } else if (seconds >= 9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (seconds <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(std::trunc(seconds));
  }
  return format_epoch(whole, 0).value_or(now_rfc3339_offset());
}

std::string parse_export_timestamp(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  const nlohmann::json* date = json_member(value, "$date");
  if (date == nullptr) return now_rfc3339_offset();
  if (const std::string* millis_text = json_string_member(*date, "$numberLong")) {
    const auto millis = parse_decimal_i64(*millis_text);
    if (!millis) return now_rfc3339_offset();
    std::int64_t seconds = *millis / 1000;
    std::int64_t rest = *millis % 1000;
    if (rest < 0) {
      rest += 1000;
      seconds -= 1;
    }
    return format_epoch(seconds, static_cast<int>(rest)).value_or(now_rfc3339_offset());
  }
  if (date->is_string()) return date->get<std::string>();
  return now_rfc3339_offset();
}

const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* json_string_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = json_member(value, key);
  if (member == nullptr || !member->is_string()) return nullptr;
  return member->get_ptr<const std::string*>();
}

Result<bool> stream_json_array(std::string_view text, std::string_view member,
                               const std::function<void(nlohmann::json&&)>& take,
                               const std::function<void()>& reset) {
  using Event = nlohmann::json::parse_event_t;
  const bool top_level = member.empty();
  const int element_depth = top_level ? 1 : 2;
  bool top_is_array = false;
  bool found = false;
  bool inside = false;
  bool at_member = false;
  auto callback = [&](int depth, Event event, nlohmann::json& parsed) -> bool {
    const bool starts = event == Event::object_start || event == Event::array_start;
    const bool ends =
        event == Event::object_end || event == Event::array_end || event == Event::value;
    if (starts && depth >= kMaxJsonDepth) throw TooDeep{};
    if (depth == 0 && starts) {
      top_is_array = event == Event::array_start;
      if (top_level) found = top_is_array;
      return true;
    }
    if (top_level) {
      if (depth == 1 && ends) {
        if (top_is_array) take(std::move(parsed));
        return false;  // each element leaves the tree once taken
      }
      return true;
    }
    if (depth == 1) {
      if (event == Event::key) {
        at_member = parsed.is_string() && parsed.get_ref<const std::string&>() == member;
        return true;
      }
      if (at_member && starts) {
        reset();
        found = event == Event::array_start;
        inside = found;
        return true;
      }
      if (at_member && event == Event::value) {
        reset();
        found = false;
        return false;
      }
      if (ends) {
        inside = false;
        return false;  // other members are not kept
      }
      return true;
    }
    if (inside && depth == element_depth && ends) {
      take(std::move(parsed));
      return false;
    }
    return true;
  };
  try {
    const nlohmann::json rest = nlohmann::json::parse(text.begin(), text.end(), callback);
    (void)rest;
  } catch (const TooDeep&) {
    return fail("the document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  } catch (const nlohmann::json::exception& error) {
    return fail(parser_message(error.what()));
  }
  return found;
}

Result<std::string> read_export_file_text(const std::filesystem::path& path,
                                          std::string_view error_prefix) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > kMaxJsonEntryBytes) {
    return fail(std::string(error_prefix) + "the file holds " + std::to_string(info.st_size) +
                " bytes, more than the 1 GiB an import reads");
  }
  // A folder given as a file answers the system's own text, as reading it would.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return fail(std::string(error_prefix) + os_error_text(EISDIR));
  }
  auto bytes = read_whole_file(path, kMaxJsonEntryBytes);
  if (!bytes) return fail(std::string(error_prefix) + bytes.error());
  if (!utf8_check(*bytes).valid) {
    return fail(std::string(error_prefix) + "stream did not contain valid UTF-8");
  }
  return bytes;
}

Result<std::string> read_zip_entry_text(const ZipArchive& archive, const ZipEntry& entry) {
  auto bytes = archive.read(entry, kMaxJsonEntryBytes);
  if (!bytes) return bytes.failure();
  const Utf8Check check = utf8_check(*bytes);
  if (!check.valid) return fail("Zip entry is not UTF-8 JSON: " + utf8_error_detail(check));
  return bytes;
}

}  // namespace qm
