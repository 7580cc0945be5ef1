#include "memory/memory_injection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/json_write.h"
#include "memory/memory_text.h"
#include "platform/utf8.h"
#include "records/record.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

constexpr std::size_t kPreviewChars = 240;
constexpr std::size_t kSmallestCutLine = 25;

// Every item, with what the ranking needs; the rows are ranked here rather than by the database,
// whose sorter would carry every value through the sort.
constexpr std::string_view kAllItems =
    "SELECT id, type, scope, scope_id, key, value, confidence, pinned, status, "
    "CASE WHEN expires_at IS NOT NULL AND expires_at <= (strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
    "THEN 1 ELSE 0 END AS expired, COALESCE(last_confirmed_at, ''), updated_at "
    "FROM saved_memory_items";

struct RankedItem {
  std::int64_t id = 0;
  std::string type;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string key;
  std::string value;
  std::optional<double> confidence;
  bool pinned = false;
  std::string status;
  bool expired = false;
  std::int64_t pinned_value = 0;
  // Where the two times lie in the pass's text store: they are only compared.
  std::size_t last_confirmed_at = 0;  // '' when never confirmed
  std::size_t last_confirmed_at_size = 0;
  std::size_t updated_at = 0;
  std::size_t updated_at_size = 0;
  bool active = false;
  std::size_t value_chars = 0;  // of the value once flattened
};

// The rows as read, in blocks that stay where they are once made: the ranking points into them,
// and a growing array would move every row read so far each time it grows.
class ReadItems {
 public:
  RankedItem& add() {
    // Default-initialised: every member has its initialiser, so zeroing them first is waste.
    if (size_ % kBlock == 0) blocks_.emplace_back(new RankedItem[kBlock]);
    return blocks_.back()[size_++ % kBlock];
  }
  std::size_t size() const { return size_; }
  template <class Visit>
  void for_each(Visit&& visit) {
    for (std::size_t i = 0; i < size_; ++i) visit(blocks_[i / kBlock][i % kBlock]);
  }

 private:
  static constexpr std::size_t kBlock = 512;
  std::vector<std::unique_ptr<RankedItem[]>> blocks_;
  std::size_t size_ = 0;
};

// The columns of one row, with the checks and failure texts of every column read. The query
// names its columns, so their indices need no check.
bool text_column(sqlite3_stmt* row, int index, std::string_view& text, std::string& error) {
  if (sqlite3_column_type(row, index) != SQLITE_TEXT) {
    error = sql::invalid_column_type_text(row, index);
    return false;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, index));
  text = bytes != nullptr ? std::string_view(bytes, size) : std::string_view();
  if (is_plain_ascii(text)) return true;
  if (const auto check = utf8_check(text); !check.valid) {
    error = "Conversion error from type Text at index: " + std::to_string(index) + ", " +
            utf8_error_detail(check);
    return false;
  }
  return true;
}

bool read_text(sqlite3_stmt* row, int index, std::string& out, std::string& error) {
  std::string_view text;
  if (!text_column(row, index, text, error)) return false;
  out.assign(text);
  return true;
}

// Appended to `store`; answers where it starts and its length.
bool read_text_into(sqlite3_stmt* row, int index, std::string& store, std::size_t& start,
                    std::size_t& size, std::string& error) {
  std::string_view text;
  if (!text_column(row, index, text, error)) return false;
  start = store.size();
  size = text.size();
  store.append(text);
  return true;
}

bool read_integer(sqlite3_stmt* row, int index, std::int64_t& out, std::string& error) {
  if (sqlite3_column_type(row, index) != SQLITE_INTEGER) {
    error = sql::invalid_column_type_text(row, index);
    return false;
  }
  out = sqlite3_column_int64(row, index);
  return true;
}

bool read_optional_integer(sqlite3_stmt* row, int index, std::optional<std::int64_t>& out,
                           std::string& error) {
  switch (sqlite3_column_type(row, index)) {
    case SQLITE_NULL:
      out.reset();
      return true;
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(row, index);
      return true;
    default:
      error = sql::invalid_column_type_text(row, index);
      return false;
  }
}

bool read_optional_real(sqlite3_stmt* row, int index, std::optional<double>& out,
                        std::string& error) {
  switch (sqlite3_column_type(row, index)) {
    case SQLITE_NULL:
      out.reset();
      return true;
    case SQLITE_FLOAT:
      out = sqlite3_column_double(row, index);
      return true;
    case SQLITE_INTEGER:
      out = static_cast<double>(sqlite3_column_int64(row, index));
      return true;
    default:
      error = sql::invalid_column_type_text(row, index);
      return false;
  }
}

// A byte that starts no White_Space character: every White_Space character is an ASCII control,
// the space, or non-ASCII.
bool visible_ascii(char c) {
  return c > ' ' && c < 0x7F;
}

// Characters of a text: its length when it is all ASCII, as nearly every value is.
std::size_t chars_in(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? text.size() : char_count(text);
}

// Trimmed at both ends, every line feed then one space, in place: the value is used only in this
// form. Nearly every value needs neither.
void flatten_value(std::string& value) {
  const bool trimmed =
      value.empty() || (visible_ascii(value.front()) && visible_ascii(value.back()));
  if (!trimmed) value = std::string(trim_white_space(value));
  if (std::memchr(value.data(), '\n', value.size()) != nullptr) {
    std::replace(value.begin(), value.end(), '\n', ' ');
  }
}

// Every row, read in place into `items`; the two times go to `times`.
Status read_ranked_items(sql::Statement& st, ReadItems& items, std::string& times) {
  if (auto bound = st.bind_all({}); !bound) return bound;
  std::string error;
  for (;;) {
    auto step = st.step();
    if (!step) return step.failure();
    if (!*step) return {};
    sqlite3_stmt* row = st.handle();
    RankedItem& r = items.add();
    std::int64_t expired = 0;
    if (!read_integer(row, 0, r.id, error) || !read_text(row, 1, r.type, error) ||
        !read_text(row, 2, r.scope, error) || !read_optional_integer(row, 3, r.scope_id, error) ||
        !read_text(row, 4, r.key, error) || !read_text(row, 5, r.value, error) ||
        !read_optional_real(row, 6, r.confidence, error) ||
        !read_integer(row, 7, r.pinned_value, error) || !read_text(row, 8, r.status, error) ||
        !read_integer(row, 9, expired, error) ||
        !read_text_into(row, 10, times, r.last_confirmed_at, r.last_confirmed_at_size, error) ||
        !read_text_into(row, 11, times, r.updated_at, r.updated_at_size, error)) {
      return fail(std::move(error));
    }
    r.pinned = r.pinned_value != 0;
    r.expired = expired != 0;
    // Worked out while the row is at hand; the ranked pass reaches an item's texts only to
    // move them.
    flatten_value(r.value);
    r.value_chars = chars_in(r.value);
    r.active = r.status == "active";
  }
}

// How closely the item's scope matches the request: its own thread 4, its own project 3, global
// 2, another thread 1, anything else 0.
int scope_priority(const RankedItem& item, const BuildSavedMemoryInjectionRequest& req) {
  if (item.scope == "thread" && item.scope_id && item.scope_id == req.thread_id) return 4;
  if (item.scope == "project" && item.scope_id && item.scope_id == req.project_id) return 3;
  if (item.scope == "global") return 2;
  if (item.scope == "thread") return 1;
  return 0;
}

// What the ranking compares, held together so that sorting does not reach into the items.
// The two times enter as their places in the byte order of every time text of the pass, so the
// sort compares numbers only.
struct RankKey {
  std::int64_t pinned = 0;
  double confidence = -1.0;  // none ranks after any
  std::int64_t id = 0;
  std::uint32_t last_confirmed_at = 0;
  std::uint32_t updated_at = 0;
  bool active = false;
  std::uint8_t scope_priority = 0;
  RankedItem* item = nullptr;
};

// Active first, then pinned, scope priority, latest confirmation, confidence (none after any),
// latest update and the higher id: every key descending.
bool ranks_before(const RankKey& a, const RankKey& b) {
  if (a.active != b.active) return a.active;
  if (a.pinned != b.pinned) return a.pinned > b.pinned;
  if (a.scope_priority != b.scope_priority) return a.scope_priority > b.scope_priority;
  if (a.last_confirmed_at != b.last_confirmed_at) return a.last_confirmed_at > b.last_confirmed_at;
  if (a.confidence != b.confidence) return a.confidence > b.confidence;
  if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
  return a.id > b.id;
}

// Gives each distinct time text its place in byte order: far fewer texts than items are distinct
// in most capsules, and each is compared with the others once.
class TimeOrder {
 public:
  // Where the place of `text` will be written.
  std::uint32_t* slot(std::string_view text) { return &places_.try_emplace(text, 0).first->second; }
  void settle() {
    std::vector<std::string_view> texts;
    texts.reserve(places_.size());
    for (const auto& entry : places_) texts.push_back(entry.first);
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      places_[texts[i]] = static_cast<std::uint32_t>(i);
    }
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> places_;
};

bool eligible(const RankedItem& item, const BuildSavedMemoryInjectionRequest& req) {
  if (item.scope == "global") return true;
  if (item.scope == "project") return item.scope_id == req.project_id;
  if (item.scope == "thread") {
    return item.scope_id == req.thread_id || req.include_cross_thread_memories.value_or(false);
  }
  return false;
}

std::int64_t clamp_or(const std::optional<std::int64_t>& given, std::int64_t fallback,
                      std::int64_t low, std::int64_t high) {
  return given ? std::clamp(*given, low, high) : fallback;
}

// The trace as records, one per item.
class RecordTrace {
 public:
  explicit RecordTrace(std::vector<InjectionTraceItem>& entries) : entries_(entries) {}
  void reserve(std::size_t items) { entries_.reserve(items); }
  // The item is done with: its texts move into its entry.
  void add(RankedItem& item, std::string&& preview, const char* decision,
           const std::string* shared_reason, std::string&& own_reason,
           std::optional<std::int64_t> selection_rank, std::size_t estimated_chars) {
    entries_.push_back(InjectionTraceItem{
        item.id, std::move(item.type), std::move(item.scope), item.scope_id, std::move(item.key),
        std::move(preview), item.confidence, item.pinned, decision,
        shared_reason != nullptr ? *shared_reason : std::move(own_reason), selection_rank,
        static_cast<std::int64_t>(estimated_chars)});
  }

 private:
  std::vector<InjectionTraceItem>& entries_;
};

// The trace as the JSON list its records would write, written as the items are decided: at
// 10,000 items the records and their second walk cost more than the rest of the injection.
class JsonTrace {
 public:
  void reserve(std::size_t items) {
    // About 330 bytes an entry as the Lab's items run; texts longer than that grow it.
    text_.reserve(items * 330 + 16);
    writer_.begin_array();
  }
  void add(const RankedItem& item, std::string_view preview, const char* decision,
           const std::string* shared_reason, std::string_view own_reason,
           std::optional<std::int64_t> selection_rank, std::size_t estimated_chars) {
    // The members of InjectionTraceItem in its record's order.
    writer_.begin_object();
    writer_.quoted_key(R"("id":)");
    writer_.i64(item.id);
    writer_.quoted_key(R"("type":)");
    writer_.string(item.type);
    writer_.quoted_key(R"("scope":)");
    writer_.string(item.scope);
    writer_.quoted_key(R"("scope_id":)");
    optional_integer(item.scope_id);
    writer_.quoted_key(R"("key":)");
    writer_.string(item.key);
    writer_.quoted_key(R"("value_preview":)");
    writer_.string(preview);
    writer_.quoted_key(R"("confidence":)");
    if (item.confidence) {
      writer_.f64(*item.confidence);
    } else {
      writer_.null();
    }
    writer_.quoted_key(R"("pinned":)");
    writer_.boolean(item.pinned);
    writer_.quoted_key(R"("decision":)");
    writer_.string(decision);
    writer_.quoted_key(R"("reason":)");
    writer_.string(shared_reason != nullptr ? std::string_view(*shared_reason) : own_reason);
    writer_.quoted_key(R"("selection_rank":)");
    optional_integer(selection_rank);
    writer_.quoted_key(R"("estimated_chars":)");
    writer_.i64(static_cast<std::int64_t>(estimated_chars));
    writer_.end_object();
  }
  // The finished list's text.
  std::string& finish() {
    writer_.end_array();
    return text_;
  }

 private:
  void optional_integer(const std::optional<std::int64_t>& value) {
    if (value) {
      writer_.i64(*value);
    } else {
      writer_.null();
    }
  }

  std::string text_;
  JsonWriter writer_{text_};
};

// The injection with its trace given to `trace`; `out.activation_trace` is left to the caller.
template <class Trace>
Result<SavedMemoryInjection> build_injection(const sql::Connection& db,
                                             const BuildSavedMemoryInjectionRequest& req,
                                             Trace& trace) {
  SavedMemoryInjection out;
  out.max_items = clamp_or(req.max_items, kDefaultInjectionItems, 1, 256);
  out.max_chars = clamp_or(req.max_chars, kDefaultInjectionChars, 200, 1000000);

  auto st = db.prepare(kAllItems);
  if (!st) return st.failure();
  ReadItems items;
  std::string times;
  if (auto read = read_ranked_items(*st, items, times); !read) return read.failure();
  // Ranked by key: the items themselves stay where the query left them.
  std::vector<RankKey> ranked;
  ranked.reserve(items.size());
  TimeOrder time_order;
  struct TimeSlots {
    std::uint32_t* last_confirmed_at;
    std::uint32_t* updated_at;
  };
  std::vector<TimeSlots> slots;
  slots.reserve(items.size());
  const std::string_view time_texts = times;
  // The keys, in the order the rows sit in memory.
  items.for_each([&](RankedItem& item) {
    RankKey& key = ranked.emplace_back();
    key.pinned = item.pinned_value;
    key.confidence = item.confidence.value_or(-1.0);
    key.id = item.id;
    key.active = item.active;
    key.scope_priority = static_cast<std::uint8_t>(scope_priority(item, req));
    key.item = &item;
    slots.push_back(
        {time_order.slot(time_texts.substr(item.last_confirmed_at, item.last_confirmed_at_size)),
         time_order.slot(time_texts.substr(item.updated_at, item.updated_at_size))});
  });
  time_order.settle();
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    ranked[i].last_confirmed_at = *slots[i].last_confirmed_at;
    ranked[i].updated_at = *slots[i].updated_at;
  }
  std::sort(ranked.begin(), ranked.end(),
            [](const RankKey& a, const RankKey& b) { return ranks_before(a, b); });

  const std::string item_limit_reason =
      "Item limit reached (" + std::to_string(out.max_items) + ").";
  const std::string char_limit_reason =
      "Character limit reached (" + std::to_string(out.max_chars) + ").";
  const auto budget = static_cast<std::size_t>(out.max_chars);

  std::unordered_set<std::string> selected_keys;
  std::map<std::string, std::vector<std::string>> lines_by_type;
  std::map<std::string, std::vector<InjectionCandidate>> candidates_by_type;
  std::size_t used = 0;
  trace.reserve(items.size());
  // Texts that many items share, made once.
  const std::string expired_reason = "Memory has expired.";
  const std::string suppressed_reason =
      "A higher-priority active memory with the same key was selected.";
  std::map<std::string, std::string, std::less<>> status_reasons;
  std::map<std::string, std::string, std::less<>> scope_reasons;
  const auto shared_reason = [](auto& reasons, const std::string& word, const char* before,
                                const char* after) -> const std::string& {
    auto at = reasons.find(word);
    if (at == reasons.end()) at = reasons.emplace(word, before + word + after).first;
    return at->second;
  };
  // The items are visited in rank order, far from the order they sit in: each is asked for a few
  // places ahead.
  constexpr std::size_t kPrefetchAhead = 8;
  for (std::size_t at = 0; at < ranked.size(); ++at) {
    if (at + kPrefetchAhead < ranked.size()) {
      const auto* ahead = reinterpret_cast<const char*>(ranked[at + kPrefetchAhead].item);
      for (std::size_t line = 0; line < sizeof(RankedItem); line += 64) {
        __builtin_prefetch(ahead + line);
      }
    }
    RankedItem& item = *ranked[at].item;
    const std::string_view flat = item.value;
    const std::size_t flat_chars = item.value_chars;
    const char* decision = "excluded";
    const std::string* reason = nullptr;
    std::string selected_reason;
    std::optional<std::int64_t> selection_rank;
    ++out.considered_count;

    std::optional<std::string> placed_line;
    if (!item.active) {
      reason = &shared_reason(status_reasons, item.status, "Memory status is ", ".");
    } else if (item.expired) {
      reason = &expired_reason;
    } else if (!eligible(item, req)) {
      reason = &shared_reason(scope_reasons, item.scope, "",
                              " scope does not match the current project/thread.");
    } else if (selected_keys.contains(item.key)) {
      decision = "suppressed";
      reason = &suppressed_reason;
    } else if (out.selected_count >= out.max_items) {
      reason = &item_limit_reason;
      out.truncated = true;
    } else {
      std::string line = "- [" + item.scope + ":" + item.key + "] ";
      line += flat;
      const std::size_t length = chars_in(line);
      if (used + length <= budget) {
        decision = "selected";
        placed_line = std::move(line);
      } else if (budget - used < kSmallestCutLine) {
        reason = &char_limit_reason;
        out.truncated = true;
      } else {
        decision = "selected_truncated";
        placed_line = truncate_with_ellipsis(line, budget - used);
        out.truncated = true;
      }
    }

    // The flattened value is its own preview unless it is long; it is not needed after this.
    std::string preview = flat_chars <= kPreviewChars ? std::move(item.value)
                                                      : truncate_with_ellipsis(flat, kPreviewChars);
    if (placed_line) {
      ++out.selected_count;
      selection_rank = out.selected_count;
      selected_reason = "Eligible " + item.scope + " scope" + (item.pinned ? "; pinned" : "") +
                        "; ordered by pin, scope priority, confirmation, confidence, and recency.";
      out.item_ids.push_back(item.id);
      selected_keys.insert(item.key);
      used += chars_in(*placed_line);
      lines_by_type[item.type].push_back(std::move(*placed_line));
      candidates_by_type[item.type].push_back(InjectionCandidate{item.id, item.type, item.scope,
                                                                 item.scope_id, item.key, preview,
                                                                 item.confidence, item.pinned});
    }
    trace.add(item, std::move(preview), decision, reason, std::move(selected_reason),
              selection_rank, flat_chars);
  }

  std::vector<std::string> lines;
  if (req.query) {
    const std::string_view hint = trim_white_space(*req.query);
    if (!hint.empty()) lines.push_back("Query hint: " + std::string(hint));
  }
  for (auto& [type, type_lines] : lines_by_type) {
    lines.push_back(type + ":");
    for (auto& line : type_lines) lines.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.payload += '\n';
    out.payload += lines[i];
  }
  for (auto& [type, candidates] : candidates_by_type) {
    for (auto& candidate : candidates) out.items.push_back(std::move(candidate));
  }
  out.total_chars = static_cast<std::int64_t>(used);
  out.token_estimate = static_cast<std::int64_t>((out.payload.size() + 3) / 4);
  out.excluded_count = out.considered_count - out.selected_count;
  return out;
}

}  // namespace

Result<SavedMemoryInjection> build_saved_memory_injection(
    const sql::Connection& db, const BuildSavedMemoryInjectionRequest& req) {
  std::vector<InjectionTraceItem> entries;
  RecordTrace trace(entries);
  auto built = build_injection(db, req, trace);
  if (built) built->activation_trace = std::move(entries);
  return built;
}

Result<SavedMemoryInjectionAnswer> build_saved_memory_injection_answer(
    const sql::Connection& db, const BuildSavedMemoryInjectionRequest& req) {
  JsonTrace trace;
  auto built = build_injection(db, req, trace);
  if (!built) return built.failure();
  // The record with an empty trace writes every other member as the answer has them, ending
  // in the trace's empty list, where the written list goes.
  std::string head = write_json(*built);
  constexpr std::string_view kEmptyTraceEnd = R"("activation_trace":[]})";
  if (!std::string_view(head).ends_with(kEmptyTraceEnd)) {
    return fail("The injection's answer does not end with its trace");
  }
  const std::string& list = trace.finish();
  head.resize(head.size() - 3);
  SavedMemoryInjectionAnswer answer;
  answer.json.reserve(head.size() + list.size() + 1);
  answer.json.append(head).append(list).push_back('}');
  return answer;
}

}  // namespace qm
