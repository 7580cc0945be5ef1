// Names, roles, times, file reads and the streaming parse shared by the three export readers.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "library/export_reader.h"
#include "library/library_text.h"
#include "platform/file_io.h"
#include "platform/time_text.h"
#include "platform/utf8.h"

namespace qm {
namespace {

// Deeper documents are refused: no export nests anywhere near this.
constexpr int kMaxJsonDepth = 512;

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
  // Division rounds toward zero, so times before 1970 need the remainder moved into 0..86399.
  // Second -1 gives day 0 and rest -1, which become day -1 and rest 86399: 1969-12-31T23:59:59.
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
  // The milliseconds must be in 0..999, since the format pads to three digits but does not cut: 50
  // is written as ".050".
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
  // strtoll alone would skip leading white space and stop quietly at the first other character, so
  // the digits are checked beforehand.
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // A number beyond 64 bits, such as 9223372036854775808, sets ERANGE and gives no value instead
  // of the clamped one.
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

// Hands each element of the chosen array to `take` the moment it is complete, built straight
// from the parser's events. Each event costs the same whatever came before (an object member is
// one insert into its own object; no container is walked again), so one conversation of any
// size is read in time linear in its text. Nothing outside the elements is kept.
class ArrayElementReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Elements sit one level deep in a top-level array and two deep in an array held by a member of
  // the top object. The name and both functions are kept by reference and must outlive the reader.
  ArrayElementReader(std::string_view member, const std::function<bool(nlohmann::json&&)>& take,
                     const std::function<void()>& reset)
      : member_(member), element_level_(member.empty() ? 1 : 2), take_(take), reset_(reset) {}

  // The parser's events come down to three cases: a scalar goes to value(), a container's start to
  // open() and its end to close(). Returning false from an event stops the parse.
  bool null() override { return value(nullptr); }
  bool boolean(bool flag) override { return value(flag); }
  bool number_integer(number_integer_t number) override { return value(number); }
  bool number_unsigned(number_unsigned_t number) override { return value(number); }
  bool number_float(number_float_t number, const string_t&) override { return value(number); }
  bool string(string_t& text) override { return value(std::move(text)); }
  bool binary(binary_t& bytes) override { return value(nlohmann::json::binary(std::move(bytes))); }
  bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object); }
  bool start_array(std::size_t) override { return open(nlohmann::json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (building()) {
      // Creates the member at once and remembers its slot, which the next value or container
      // fills. A repeated key finds the same slot, so its last value wins.
      member_target_ = &(*open_containers_.back())[std::move(name)];
    } else if (!member_.empty() && level_ == 1) {
      // Only keys of the top object are compared. Keys deeper in other members leave the flag
      // alone, and the next top-level key sets it anew.
      at_member_ = name == member_;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_ = parser_message(error.what());
    return false;
  }

  bool found() const { return found_; }
  bool too_deep() const { return too_deep_; }
  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }

 private:
  bool building() const { return !open_containers_.empty(); }
  bool at_element() const { return inside_ && level_ == element_level_; }

  // Puts a finished value or a new container where the element being built expects it.
  nlohmann::json& place(nlohmann::json&& item) {
    // The pointers in open_containers_ stay good although arrays move their items when they grow:
    // while a nested container is open, nothing is added to the ones around it.
    nlohmann::json& container = *open_containers_.back();
    if (container.is_array()) {
      container.push_back(std::move(item));
      return container.back();
    }
    *member_target_ = std::move(item);
    return *member_target_;
  }

  bool hand_over(nlohmann::json&& element) {
    if (take_(std::move(element))) return true;
    // Sets a deliberate stop apart from a syntax error, as the parser returns false for both.
    stopped_ = true;
    return false;
  }

  bool value(nlohmann::json&& item) {
    if (building()) {
      place(std::move(item));
      return true;
    }
    if (at_element()) return hand_over(std::move(item));
    // The wanted member holds a scalar, not an array. If the name occurred before, reset_ lets the
    // caller drop the elements of that earlier array, so the last occurrence decides.
    if (!member_.empty() && level_ == 1 && at_member_) {
      reset_();
      found_ = false;
    }
    return true;
  }

  bool open(nlohmann::json::value_t kind) {
    // Checked before the level is raised, so 512 open containers are accepted and the 513th is
    // refused. Containers outside the chosen array count too.
    if (level_ >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    const bool array = kind == nlohmann::json::value_t::array;
    if (building()) {
      open_containers_.push_back(&place(nlohmann::json(kind)));
    } else if (at_element()) {
      // A new element starts here; the assignment also replaces what the last hand-over left in
      // element_.
      element_ = nlohmann::json(kind);
      open_containers_.push_back(&element_);
    } else if (level_ == 0) {
      if (member_.empty()) found_ = inside_ = array;
    } else if (!member_.empty() && level_ == 1 && at_member_) {
      // As with a scalar, a repeated member starts over. An object in this place leaves found_ and
      // inside_ false, and its contents are passed over.
      reset_();
      found_ = inside_ = array;
    }
    ++level_;
    return true;
  }

  bool close() {
    --level_;
    if (building()) {
      // The element is complete when the last open container goes. Ends of nested containers only
      // shorten the list.
      open_containers_.pop_back();
      if (!building()) return hand_over(std::move(element_));
    } else if (!member_.empty() && level_ == 1) {
      // Back at the level of the top object, so the chosen array, if it was open, has ended.
      // Otherwise values in later members would be taken for its elements.
      inside_ = false;
    }
    return true;
  }

  const std::string_view member_;
  const int element_level_;
  const std::function<bool(nlohmann::json&&)>& take_;
  const std::function<void()>& reset_;
  int level_ = 0;  // containers open around the next event
  // Whether the chosen value was an array, which stays true after it has closed; an empty array
  // counts as found.
  bool found_ = false;
  bool inside_ = false;  // within the chosen array
  bool at_member_ = false;
  bool too_deep_ = false;
  bool stopped_ = false;
  std::string error_;
  nlohmann::json element_;
  std::vector<nlohmann::json*> open_containers_;  // of `element_`, outermost first
  // Set by key() and used by the very next value or container, before another key can change it.
  nlohmann::json* member_target_ = nullptr;
};

}  // namespace

// mkdtemp replaces the six X characters in place with a unique ending and creates the folder open
// to its owner only. The returned object owns the folder and deletes it with its contents when
// destroyed.
Result<std::unique_ptr<PrivateTempDir>> PrivateTempDir::create() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quillmark-import-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return std::unique_ptr<PrivateTempDir>(new PrivateTempDir(pattern));
}

PrivateTempDir::~PrivateTempDir() {
  // A destructor has no way to report a failure, so what cannot be deleted is left behind
  // silently.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The name needs something before the dot: for a file called just ".zip" the library sees no
// extension, so it does not count.
bool is_zip_path(const std::filesystem::path& path) {
  const std::string extension = path.filename().extension().string();
  return extension.size() == 4 && ascii_iequals(extension, ".zip");
}

bool is_conversations_json_name(std::string_view entry_name) {
  std::string_view name = entry_name;
  const auto slash = name.rfind('/');
  // Only the last part of the path is compared. A name ending in a slash, as folder entries have,
  // is left whole and matches neither form.
  if (slash != std::string_view::npos && slash + 1 < name.size()) name.remove_prefix(slash + 1);
  if (ascii_iequals(name, "conversations.json")) return true;
  // Whatever stands between the dash and ".json" is accepted, not digits alone. This form is
  // matched by exact case, while conversations.json is matched in any case.
  return name.starts_with("conversations-") && name.ends_with(".json") &&
         name.size() >= std::string_view("conversations-.json").size();
}

bool is_nested_conversations_zip(std::string_view text) {
  const std::string lower = ascii_lower(text);
  // The words are sought in the whole text, so the folder part of a path counts as well as the
  // file name.
  return lower.ends_with(".zip") && (lower.find("conversation") != std::string::npos ||
                                     lower.find("chatgpt") != std::string::npos);
}

std::string nested_archive_file_name(std::string_view sha256_hex) {
  return "quillnote-chatgpt-conversations-" + std::string(sha256_hex.substr(0, 16)) + ".zip";
}

std::string normalize_import_role(std::string_view provider, std::string_view role) {
  // An empty role becomes the provider's name. Roles outside the lists below, such as "tool", are
  // passed on in lower case.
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
  // NaN becomes second 0, and values beyond 64 bits are clamped because converting them would be
  // undefined. The clamped ones lie outside the years format_epoch writes and so end as the
  // current time.
  if (std::isnan(seconds)) {
    whole = 0;
  } else if (seconds >= 9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (seconds <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    // The fraction is dropped toward zero: 1700000000.75 becomes 2023-11-14T22:13:20+00:00.
    whole = static_cast<std::int64_t>(std::trunc(seconds));
  }
  return format_epoch(whole, 0).value_or(now_rfc3339_offset());
}

// Accepts a plain string, {"$date": "..."} and {"$date": {"$numberLong": "..."}}. Strings are
// returned unchecked; anything else gives the current time.
std::string parse_export_timestamp(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  const nlohmann::json* date = json_member(value, "$date");
  if (date == nullptr) return now_rfc3339_offset();
  if (const std::string* millis_text = json_string_member(*date, "$numberLong")) {
    const auto millis = parse_decimal_i64(*millis_text);
    if (!millis) return now_rfc3339_offset();
    std::int64_t seconds = *millis / 1000;
    std::int64_t rest = *millis % 1000;
    // Keeps the milliseconds in 0..999 for times before 1970: -1500 splits into -1 and -500, which
    // become second -2 and 500, so the text ends in 23:59:58.500+00:00.
    if (rest < 0) {
      rest += 1000;
      seconds -= 1;
    }
    return format_epoch(seconds, static_cast<int>(rest)).value_or(now_rfc3339_offset());
  }
  if (date->is_string()) return date->get<std::string>();
  return now_rfc3339_offset();
}

// Null also when the value is no object, so callers can chain lookups without testing types. A
// member holding JSON null is found, and the pointer to it is not null.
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
                               const std::function<bool(nlohmann::json&&)>& take,
                               const std::function<void()>& reset) {
  ArrayElementReader reader(member, take, reset);
  bool completed = false;
  try {
    // Elements go to `take` while the parse runs, so on an error later in the text the caller
    // already holds some and must discard them.
    completed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const nlohmann::json::exception& error) {
    return fail(parser_message(error.what()));
  }
  // A refused depth and a stop by `take` end the parse without an error text, so both are asked
  // for before the general failure.
  if (reader.too_deep()) {
    return fail("the document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // A stop is not an error here; the caller has to know that it asked for one.
  if (reader.stopped()) return reader.found();
  if (!completed) return fail(reader.error());
  return reader.found();
}

namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skip_space(const char* at, const char* end) {
  while (at != end && is_json_space(*at)) ++at;
  return at;
}

// From an opening quote to its closing one: the first not escaped by an odd run of
// backslashes. Null when the text ends first.
const char* closing_quote(const char* at, const char* end) {
  for (;;) {
    const auto* quote =
        static_cast<const char*>(std::memchr(at + 1, '"', static_cast<std::size_t>(end - at - 1)));
    if (quote == nullptr) return nullptr;
    const char* back = quote;
    while (back[-1] == '\\') --back;
    // An even run of backslashes escapes only itself: in \\" the quote closes the string, in \" it
    // does not. The backward walk ends at the latest at the quote the search started from.
    if ((quote - back) % 2 == 0) return quote;
    at = quote;
  }
}

// The elements of the array opening at `at` (its '['), counted by its commas at its own depth.
std::int64_t count_elements_from(const char* at, const char* end) {
  ++at;
  int depth = 1;
  std::int64_t commas = 0;
  bool any = false;
  for (; at != end && depth > 0; ++at) {
    const char c = *at;
    if (c == '"') {
      const char* quote = closing_quote(at, end);
      if (quote == nullptr) return commas + (any ? 1 : 0);
      at = quote;
      // Marks that the array holds something, which separates [] with 0 elements from ["a"] with
      // 1, as neither has a comma.
      any = true;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
      continue;
    } else if (c == ',' && depth == 1) {
      ++commas;
    } else if (is_json_space(c)) {
      continue;
    }
    any = true;
  }
  // [1,[2,3]] has one comma at its own depth, the inner one being at depth 2, so the answer is 2.
  // An array cut off by the end of the text is counted as far as it goes.
  return any ? commas + 1 : 0;
}

}  // namespace

// Counts by a light scan that builds no values and checks no syntax, so for malformed text the
// number is only an estimate. Text that does not open with an array gives 0.
std::int64_t count_top_level_elements(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* at = skip_space(text.data(), end);
  if (at == end || *at != '[') return 0;
  return count_elements_from(at, end);
}

std::int64_t count_member_elements(std::string_view text, std::string_view member) {
  const char* const end = text.data() + text.size();
  const char* at = skip_space(text.data(), end);
  if (at == end || *at != '{') return 0;
  int depth = 0;
  for (; at != end; ++at) {
    const char c = *at;
    if (c == '"') {
      const char* quote = closing_quote(at, end);
      if (quote == nullptr) return 0;
      const std::string_view name(at + 1, static_cast<std::size_t>(quote - at - 1));
      at = quote;
      // The name is compared as written, with escapes not decoded. Strings in nested containers
      // are passed over by their depth.
      if (depth != 1 || name != member) continue;
      const char* colon = skip_space(quote + 1, end);
      // A string without a colon after it is a value, not a key, as "b" is in {"a":"b"}.
      if (colon == end || *colon != ':') continue;
      const char* value = skip_space(colon + 1, end);
      // The first member of that name settles the answer, and a value other than an array counts
      // as 0.
      return value != end && *value == '[' ? count_elements_from(value, end) : 0;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return 0;
    }
  }
  return 0;
}

bool keep_conversation(std::vector<ImportedConversation>& conversations,
                       ImportedConversation&& conversation, std::int64_t total,
                       const ImportWatch& watch) {
  conversations.push_back(std::move(conversation));
  const auto read = static_cast<std::int64_t>(conversations.size());
  // Reports at 100, 200 and so on. The total is raised to the count when it was too low, so
  // progress never shows more read than there is.
  if (read % 100 == 0) watch.report("reading", read, std::max(read, total));
  // False asks the parse to stop. The conversation has been added by then, so a cancelled list is
  // left with what was read.
  return !watch.cancelled();
}

Result<std::string> read_export_file_text(const std::filesystem::path& path,
                                          std::string_view error_prefix) {
  struct stat info {};
  // The size is tested first so that an oversized regular file is refused before any of it is
  // read. If stat fails, the read below supplies the error.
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
  // Checked for the whole text up front, so wrong encoding gets its own message and not a JSON
  // parse error.
  if (!utf8_check(*bytes).valid) {
    return fail(std::string(error_prefix) + "stream did not contain valid UTF-8");
  }
  return bytes;
}

Result<std::string> read_zip_entry_text(const ZipArchive& archive, const ZipEntry& entry) {
  // The same limit holds for unpacked entries as for plain files.
  auto bytes = archive.read(entry, kMaxJsonEntryBytes);
  if (!bytes) return bytes.failure();
  const Utf8Check check = utf8_check(*bytes);
  if (!check.valid) return fail("Zip entry is not UTF-8 JSON: " + utf8_error_detail(check));
  return bytes;
}

}  // namespace qm
