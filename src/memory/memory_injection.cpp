#include "memory/memory_injection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/json_number.h"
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

// The texts of one injection, in blocks that stay where they are once made: the items, their
// decisions and the trace point into them, and one string per text would be one allocation each.
// Cleared, it keeps its blocks for the next injection.
class TextStore {
 public:
  // A copy of `text` that lives until the store is cleared, and may be changed in place.
  std::span<char> copy(std::string_view text) {
    if (text.size() > left_) next_block(text.size());
    char* at = next_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
  }
  std::string_view keep(std::string_view text) {
    const auto kept = copy(text);
    return {kept.data(), kept.size()};
  }
  void clear() {
    used_blocks_ = 0;
    next_ = nullptr;
    left_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  void next_block(std::size_t at_least) {
    if (used_blocks_ == blocks_.size() || blocks_[used_blocks_].size < at_least) {
      const std::size_t size = std::max(at_least, kBlock);
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(used_blocks_),
                     Block{std::unique_ptr<char[]>(new char[size]), size});
    }
    next_ = blocks_[used_blocks_].bytes.get();
    left_ = blocks_[used_blocks_].size;
    ++used_blocks_;
  }

  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<Block> blocks_;
  std::size_t used_blocks_ = 0;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// The scopes the rules tell apart, told once per row.
enum class ScopeKind : std::uint8_t { global, project, thread, other };

ScopeKind scope_kind(std::string_view scope) {
  if (scope == "global") return ScopeKind::global;
  if (scope == "project") return ScopeKind::project;
  if (scope == "thread") return ScopeKind::thread;
  return ScopeKind::other;
}

struct RankedItem {
  std::int64_t id = 0;
  std::string_view type;
  std::string_view scope;
  ScopeKind scope_kind = ScopeKind::other;
  std::optional<std::int64_t> scope_id;
  std::string_view key;
  std::string_view value;  // trimmed, with every line feed made a space
  std::optional<double> confidence;
  std::int64_t pinned_value = 0;
  std::string_view status;
  std::string_view last_confirmed_at;  // '' when never confirmed
  std::string_view updated_at;
  std::size_t value_chars = 0;
  bool pinned = false;
  bool expired = false;
  bool active = false;
};

// The rows as read, in blocks that stay where they are once made: the ranking points into them,
// and a growing array would move every row read so far each time it grows.
class ReadItems {
 public:
  // Every member is set by the row's read.
  RankedItem& add() {
    if (size_ == blocks_.size() * kBlock) blocks_.emplace_back(new RankedItem[kBlock]);
    const std::size_t at = size_++;
    return blocks_[at / kBlock][at % kBlock];
  }
  std::size_t size() const { return size_; }
  // Cleared, it keeps its blocks for the next injection.
  void clear() { size_ = 0; }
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
// names its columns, so their indices need no check. Each column is asked for its value once:
// the statement's own column calls check the statement again for each of type, text and size.
// The value is read at once, on the connection's one thread.
class RowReader {
 public:
  RowReader(sqlite3_stmt* row, std::string& error) : row_(row), error_(error) {}

  // `ascii` tells whether the text is all ASCII.
  bool text(int index, std::string_view& text, bool& ascii) {
    sqlite3_value* value = sqlite3_column_value(row_, index);
    if (sqlite3_value_type(value) != SQLITE_TEXT) return wrong_type(index);
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    text = bytes != nullptr ? std::string_view(bytes, size) : std::string_view();
    ascii = is_plain_ascii(text);
    if (ascii) return true;
    if (const auto check = utf8_check(text); !check.valid) {
      error_ = "Conversion error from type Text at index: " + std::to_string(index) + ", " +
               utf8_error_detail(check);
      return false;
    }
    return true;
  }

  bool text(int index, std::string_view& text) {
    bool ascii = false;
    return this->text(index, text, ascii);
  }

  bool kept_text(int index, TextStore& store, std::string_view& out) {
    std::string_view read;
    if (!text(index, read)) return false;
    out = store.keep(read);
    return true;
  }

  bool integer(int index, std::int64_t& out) {
    sqlite3_value* value = sqlite3_column_value(row_, index);
    if (sqlite3_value_type(value) != SQLITE_INTEGER) return wrong_type(index);
    out = sqlite3_value_int64(value);
    return true;
  }

  bool optional_integer(int index, std::optional<std::int64_t>& out) {
    sqlite3_value* value = sqlite3_column_value(row_, index);
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        out.reset();
        return true;
      case SQLITE_INTEGER:
        out = sqlite3_value_int64(value);
        return true;
      default:
        return wrong_type(index);
    }
  }

  bool optional_real(int index, std::optional<double>& out) {
    sqlite3_value* value = sqlite3_column_value(row_, index);
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        out.reset();
        return true;
      case SQLITE_FLOAT:
        out = sqlite3_value_double(value);
        return true;
      case SQLITE_INTEGER:
        out = static_cast<double>(sqlite3_value_int64(value));
        return true;
      default:
        return wrong_type(index);
    }
  }

 private:
  bool wrong_type(int index) {
    error_ = sql::invalid_column_type_text(row_, index);
    return false;
  }

  sqlite3_stmt* row_;
  std::string& error_;
};

// A byte that starts no White_Space character: every White_Space character is an ASCII control,
// the space, or non-ASCII.
bool visible_ascii(char c) {
  return c > ' ' && c < 0x7F;
}

// Characters of a text: its length when it is all ASCII, as nearly every value is.
std::size_t chars_in(std::string_view text) {
  return is_plain_ascii(text) ? text.size() : char_count(text);
}

// The value trimmed at both ends with every line feed then one space, kept in the store: the
// value is used only in this form. Nearly every value needs neither.
std::string_view flattened_value(std::string_view value, TextStore& store) {
  const bool trimmed =
      value.empty() || (visible_ascii(value.front()) && visible_ascii(value.back()));
  if (!trimmed) value = trim_white_space(value);
  const auto kept = store.copy(value);
  std::replace(kept.begin(), kept.end(), '\n', ' ');
  return {kept.data(), kept.size()};
}

Status read_ranked_item(sqlite3_stmt* row, TextStore& store, RankedItem& r, std::string& error) {
  RowReader read(row, error);
  std::int64_t expired = 0;
  std::string_view value;
  bool value_ascii = false;
  if (!read.integer(0, r.id) || !read.kept_text(1, store, r.type) ||
      !read.kept_text(2, store, r.scope) || !read.optional_integer(3, r.scope_id) ||
      !read.kept_text(4, store, r.key) || !read.text(5, value, value_ascii) ||
      !read.optional_real(6, r.confidence) || !read.integer(7, r.pinned_value) ||
      !read.kept_text(8, store, r.status) || !read.integer(9, expired) ||
      !read.kept_text(10, store, r.last_confirmed_at) || !read.kept_text(11, store, r.updated_at)) {
    return fail(std::move(error));
  }
  r.scope_kind = scope_kind(r.scope);
  r.pinned = r.pinned_value != 0;
  r.expired = expired != 0;
  // Worked out while the row is at hand; the ranked pass reaches an item's texts only to
  // write them.
  r.value = flattened_value(value, store);
  // Trimmed and with its line feeds made spaces, an ASCII text is still one.
  r.value_chars = value_ascii ? r.value.size() : char_count(r.value);
  r.active = r.status == "active";
  return {};
}

// Every row, read in place into `items`, their texts into `store`.
Status read_ranked_items(const sql::Connection& db, ReadItems& items, TextStore& store) {
  auto st = db.prepare(kAllItems);
  if (!st) return st.failure();
  if (auto bound = st->bind_all({}); !bound) return bound;
  std::string error;
  for (;;) {
    auto step = st->step();
    if (!step) return step.failure();
    if (!*step) return {};
    if (auto read = read_ranked_item(st->handle(), store, items.add(), error); !read) return read;
  }
}

// How closely the item's scope matches the request: its own thread 4, its own project 3, global
// 2, another thread 1, anything else 0.
int scope_priority(const RankedItem& item, const BuildSavedMemoryInjectionRequest& req) {
  switch (item.scope_kind) {
    case ScopeKind::thread:
      return item.scope_id && item.scope_id == req.thread_id ? 4 : 1;
    case ScopeKind::project:
      return item.scope_id && item.scope_id == req.project_id ? 3 : 0;
    case ScopeKind::global:
      return 2;
    case ScopeKind::other:
      return 0;
  }
  return 0;
}

__extension__ using RankBits = unsigned __int128;

// A signed value as an unsigned one in the same order.
std::uint64_t ordered_bits(std::int64_t value) {
  return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
}

// A confidence as an unsigned value in the order of the numbers, -0 as 0. Stored reals are never
// NaN: SQLite keeps a NaN as null.
std::uint64_t ordered_bits(double value) {
  if (value == 0) value = 0;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// What the ranking compares, held together so that sorting does not reach into the items, as
// three unsigned numbers: active first, then pinned, scope priority, latest confirmation,
// confidence (none counting as -1), latest update and the higher id, every one descending. The
// times enter as numbers in their texts' byte order, below 2^57.
struct RankKey {
  static constexpr std::uint64_t kTimeBits = (std::uint64_t{1} << 60) - 1;

  RankBits head = 0;  // active (bit 127), pinned (63-126), scope priority (60-62), confirmation
  std::uint64_t confidence = 0;
  RankBits tail = 0;  // update (64-127), id (0-63)
  RankedItem* item = nullptr;

  void set_times(std::uint64_t last_confirmed_at, std::uint64_t updated_at) {
    head = (head & ~RankBits{kTimeBits}) | last_confirmed_at;
    tail = (tail & ~(~RankBits{0} << 64)) | (RankBits{updated_at} << 64);
  }
};

bool ranks_before(const RankKey& a, const RankKey& b) {
  if (a.head != b.head) return a.head > b.head;
  if (a.confidence != b.confidence) return a.confidence > b.confidence;
  return a.tail > b.tail;
}

// A time as the store writes it, "2026-01-02T03:04:05.678Z", as its digits plus one, and ''
// as 0: among such texts, in their byte order. None for any other text.
std::optional<std::uint64_t> packed_time(std::string_view text) {
  if (text.empty()) return 0;
  static constexpr std::string_view kShape = "0000-00-00T00:00:00.000Z";
  if (text.size() != kShape.size()) return std::nullopt;
  std::uint64_t digits = 0;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] != '0') {
      if (c != kShape[i]) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  return digits + 1;
}

// Gives each distinct time text its place in byte order, for the times of a capsule that holds
// one of another shape.
class TimeOrder {
 public:
  // Where the place of `text` will be written.
  std::uint64_t* slot(std::string_view text) { return &places_.try_emplace(text, 0).first->second; }
  void settle() {
    std::vector<std::string_view> texts;
    texts.reserve(places_.size());
    for (const auto& entry : places_) texts.push_back(entry.first);
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 0; i < texts.size(); ++i) places_[texts[i]] = i;
  }

 private:
  std::unordered_map<std::string_view, std::uint64_t> places_;
};

// The two times of every key, by place among all the pass's time texts.
void order_times_by_text(std::vector<RankKey>& ranked) {
  TimeOrder order;
  struct Slots {
    std::uint64_t* last_confirmed_at;
    std::uint64_t* updated_at;
  };
  std::vector<Slots> slots;
  slots.reserve(ranked.size());
  for (const RankKey& key : ranked) {
    slots.push_back({order.slot(key.item->last_confirmed_at), order.slot(key.item->updated_at)});
  }
  order.settle();
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    ranked[i].set_times(*slots[i].last_confirmed_at, *slots[i].updated_at);
  }
}

// The items in rank order, as keys in `ranked`; the items themselves stay where the query left
// them.
void rank_items(ReadItems& items, const BuildSavedMemoryInjectionRequest& req,
                std::vector<RankKey>& ranked) {
  ranked.clear();
  ranked.reserve(items.size());
  bool packed = true;
  // The keys, in the order the rows sit in memory.
  items.for_each([&](RankedItem& item) {
    RankKey& key = ranked.emplace_back();
    const auto scope = static_cast<std::uint64_t>(scope_priority(item, req));
    key.head = (RankBits{item.active} << 127) | (RankBits{ordered_bits(item.pinned_value)} << 63) |
               (RankBits{scope} << 60);
    key.confidence = ordered_bits(item.confidence.value_or(-1.0));
    key.tail = ordered_bits(item.id);
    key.item = &item;
    if (!packed) return;
    const auto confirmed = packed_time(item.last_confirmed_at);
    const auto updated = packed_time(item.updated_at);
    packed = confirmed && updated;
    key.set_times(confirmed.value_or(0), updated.value_or(0));
  });
  if (!packed) order_times_by_text(ranked);
  std::sort(ranked.begin(), ranked.end(),
            [](const RankKey& a, const RankKey& b) { return ranks_before(a, b); });
}

bool eligible(const RankedItem& item, const BuildSavedMemoryInjectionRequest& req) {
  switch (item.scope_kind) {
    case ScopeKind::global:
      return true;
    case ScopeKind::project:
      return item.scope_id == req.project_id;
    case ScopeKind::thread:
      return item.scope_id == req.thread_id || req.include_cross_thread_memories.value_or(false);
    case ScopeKind::other:
      return false;
  }
  return false;
}

std::int64_t clamp_or(const std::optional<std::int64_t>& given, std::int64_t fallback,
                      std::int64_t low, std::int64_t high) {
  return given ? std::clamp(*given, low, high) : fallback;
}

// What became of one item: its trace entry's own members. Every text lies in the pass's store
// or in constants.
struct Decision {
  const RankedItem* item = nullptr;
  const char* decision = "excluded";
  std::string_view reason;
  std::string_view preview;
  std::optional<std::int64_t> selection_rank;
};

// The reasons many items share, each text made once and kept in the pass's store.
class Reasons {
 public:
  explicit Reasons(TextStore& store, std::int64_t max_items, std::int64_t max_chars)
      : store_(store),
        item_limit_(store.keep("Item limit reached (" + std::to_string(max_items) + ").")),
        char_limit_(store.keep("Character limit reached (" + std::to_string(max_chars) + ").")) {}

  std::string_view status(std::string_view status) {
    return shared(statuses_, status, "Memory status is ", ".");
  }
  std::string_view scope(std::string_view scope) {
    return shared(scopes_, scope, "", " scope does not match the current project/thread.");
  }
  std::string_view selected(std::string_view scope, bool pinned) {
    auto& texts = pinned ? selected_pinned_ : selected_;
    return shared(texts, scope, "Eligible ",
                  pinned ? " scope; pinned; ordered by pin, scope priority, confirmation, "
                           "confidence, and recency."
                         : " scope; ordered by pin, scope priority, confirmation, confidence, "
                           "and recency.");
  }
  static constexpr std::string_view kExpired = "Memory has expired.";
  static constexpr std::string_view kSuppressed =
      "A higher-priority active memory with the same key was selected.";
  std::string_view item_limit() const { return item_limit_; }
  std::string_view char_limit() const { return char_limit_; }

 private:
  using Texts = std::unordered_map<std::string_view, std::string_view>;
  std::string_view shared(Texts& texts, std::string_view word, std::string_view before,
                          std::string_view after) {
    auto at = texts.find(word);
    if (at == texts.end()) {
      std::string text;
      text.append(before).append(word).append(after);
      at = texts.emplace(word, store_.keep(text)).first;
    }
    return at->second;
  }

  TextStore& store_;
  std::string_view item_limit_;
  std::string_view char_limit_;
  Texts statuses_;
  Texts scopes_;
  Texts selected_;
  Texts selected_pinned_;
};

// The decisions in rank order, with the selected items' payload lines and candidates by type.
class Selection {
 public:
  Selection(const BuildSavedMemoryInjectionRequest& req, SavedMemoryInjection& out,
            TextStore& store)
      : req_(req),
        out_(out),
        store_(store),
        reasons_(store, out.max_items, out.max_chars),
        budget_(static_cast<std::size_t>(out.max_chars)) {}

  void decide(const RankedItem& item, Decision& d) {
    d.item = &item;
    ++out_.considered_count;
    std::optional<std::string> line = placed_line(item, d);
    // The flattened value is its own preview unless it is long.
    d.preview = item.value_chars <= kPreviewChars
                    ? item.value
                    : store_.keep(truncate_with_ellipsis(item.value, kPreviewChars));
    if (line) select(item, std::move(*line), d);
  }

  // The payload and the totals, once every item is decided.
  void finish() {
    std::vector<std::string> lines;
    if (req_.query) {
      const std::string_view hint = trim_white_space(*req_.query);
      if (!hint.empty()) lines.push_back("Query hint: " + std::string(hint));
    }
    for (auto& [type, type_lines] : lines_by_type_) {
      lines.push_back(std::string(type) + ":");
      for (auto& line : type_lines) lines.push_back(std::move(line));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out_.payload += '\n';
      out_.payload += lines[i];
    }
    for (auto& [type, candidates] : candidates_by_type_) {
      for (auto& candidate : candidates) out_.items.push_back(std::move(candidate));
    }
    out_.total_chars = static_cast<std::int64_t>(used_);
    out_.token_estimate = static_cast<std::int64_t>((out_.payload.size() + 3) / 4);
    out_.excluded_count = out_.considered_count - out_.selected_count;
  }

 private:
  // The item's line when it is selected; otherwise its decision and reason are set.
  std::optional<std::string> placed_line(const RankedItem& item, Decision& d) {
    if (!item.active) {
      d.reason = reasons_.status(item.status);
    } else if (item.expired) {
      d.reason = Reasons::kExpired;
    } else if (!eligible(item, req_)) {
      d.reason = reasons_.scope(item.scope);
    } else if (selected_keys_.contains(item.key)) {
      d.decision = "suppressed";
      d.reason = Reasons::kSuppressed;
    } else if (out_.selected_count >= out_.max_items) {
      d.reason = reasons_.item_limit();
      out_.truncated = true;
    } else {
      std::string line;
      line.append("- [").append(item.scope).append(":").append(item.key).append("] ");
      line.append(item.value);
      const std::size_t length = chars_in(line);
      if (used_ + length <= budget_) {
        d.decision = "selected";
        return line;
      }
      out_.truncated = true;
      if (budget_ - used_ < kSmallestCutLine) {
        d.reason = reasons_.char_limit();
      } else {
        d.decision = "selected_truncated";
        return truncate_with_ellipsis(line, budget_ - used_);
      }
    }
    return std::nullopt;
  }

  void select(const RankedItem& item, std::string&& line, Decision& d) {
    ++out_.selected_count;
    d.selection_rank = out_.selected_count;
    d.reason = reasons_.selected(item.scope, item.pinned);
    out_.item_ids.push_back(item.id);
    selected_keys_.insert(item.key);
    used_ += chars_in(line);
    lines_by_type_[item.type].push_back(std::move(line));
    candidates_by_type_[item.type].push_back(InjectionCandidate{
        item.id, std::string(item.type), std::string(item.scope), item.scope_id,
        std::string(item.key), std::string(d.preview), item.confidence, item.pinned});
  }

  const BuildSavedMemoryInjectionRequest& req_;
  SavedMemoryInjection& out_;
  TextStore& store_;
  Reasons reasons_;
  const std::size_t budget_;
  std::size_t used_ = 0;
  std::unordered_set<std::string_view> selected_keys_;
  std::map<std::string_view, std::vector<std::string>> lines_by_type_;
  std::map<std::string_view, std::vector<InjectionCandidate>> candidates_by_type_;
};

// Every item decided in rank order into `decisions`; `out` holds all but its trace.
void decide_items(const std::vector<RankKey>& ranked, const BuildSavedMemoryInjectionRequest& req,
                  SavedMemoryInjection& out, TextStore& store, std::vector<Decision>& decisions) {
  Selection selection(req, out, store);
  decisions.assign(ranked.size(), Decision{});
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
    selection.decide(*ranked[at].item, decisions[at]);
  }
  selection.finish();
}

// The working memory of an injection, kept by each thread for its next one: at 10,000 items its
// megabytes, handed back to the system after each call and faulted in again on the next, cost
// about as much as the ranking.
struct Scratch {
  TextStore store;
  ReadItems items;
  std::vector<RankKey> ranked;
  std::vector<Decision> decisions;  // in rank order; their texts lie in `store`
};

// The injection with every item decided into the thread's scratch, which it clears first; `out`
// holds all but the trace.
Result<SavedMemoryInjection> decide_injection(const sql::Connection& db,
                                              const BuildSavedMemoryInjectionRequest& req,
                                              Scratch& scratch) {
  scratch.store.clear();
  scratch.items.clear();
  SavedMemoryInjection out;
  out.max_items = clamp_or(req.max_items, kDefaultInjectionItems, 1, 256);
  out.max_chars = clamp_or(req.max_chars, kDefaultInjectionChars, 200, 1000000);
  if (auto read = read_ranked_items(db, scratch.items, scratch.store); !read) {
    return read.failure();
  }
  rank_items(scratch.items, req, scratch.ranked);
  decide_items(scratch.ranked, req, out, scratch.store, scratch.decisions);
  return out;
}

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

InjectionTraceItem trace_item(const Decision& d) {
  const RankedItem& item = *d.item;
  return InjectionTraceItem{item.id,
                            std::string(item.type),
                            std::string(item.scope),
                            item.scope_id,
                            std::string(item.key),
                            std::string(d.preview),
                            item.confidence,
                            item.pinned,
                            d.decision,
                            std::string(d.reason),
                            d.selection_rank,
                            static_cast<std::int64_t>(item.value_chars)};
}

// The trace written straight into the answer's text. An entry's size is bounded before it is
// written (an escape takes at most six bytes for one), so each entry is written through one
// pointer: at 10,000 items a check and a call for every member cost more than the bytes.
class TraceWriter {
 public:
  TraceWriter(std::string& out, std::size_t entries) : out_(out), at_(out.size()) {
    // About 330 bytes an entry as the Lab's items run; longer texts grow it.
    out_.resize(at_ + entries * 330 + 16);
  }

  void list(const std::vector<Decision>& decisions) {
    *room(1) = '[';
    ++at_;
    for (std::size_t i = 0; i < decisions.size(); ++i) entry(decisions[i], i == 0);
    *room(1) = ']';
    ++at_;
    out_.resize(at_);
  }

 private:
  // The members of InjectionTraceItem in its record's order.
  void entry(const Decision& d, bool first) {
    const RankedItem& item = *d.item;
    const std::string_view decision = d.decision;
    constexpr std::size_t kFixed = 256;  // the names, punctuation, numbers and literals
    char* to = room(kFixed + 6 * (item.type.size() + item.scope.size() + item.key.size() +
                                  d.preview.size() + decision.size() + d.reason.size()));
    const char* const begin = to;
    if (!first) *to++ = ',';
    to = put(to, R"({"id":)");
    to = put_integer(to, item.id);
    to = put(to, R"(,"type":)");
    to = put_string(to, item.type);
    to = put(to, R"(,"scope":)");
    to = put_string(to, item.scope);
    to = put(to, R"(,"scope_id":)");
    to = put_optional_integer(to, item.scope_id);
    to = put(to, R"(,"key":)");
    to = put_string(to, item.key);
    to = put(to, R"(,"value_preview":)");
    to = put_string(to, d.preview);
    to = put(to, R"(,"confidence":)");
    if (item.confidence && std::isfinite(*item.confidence)) {
      to = put(to, confidence_text(*item.confidence));
    } else {
      to = put(to, "null");
    }
    to = put(to, item.pinned ? R"(,"pinned":true)" : R"(,"pinned":false)");
    to = put(to, R"(,"decision":)");
    to = put_string(to, decision);
    to = put(to, R"(,"reason":)");
    to = put_string(to, d.reason);
    to = put(to, R"(,"selection_rank":)");
    to = put_optional_integer(to, d.selection_rank);
    to = put(to, R"(,"estimated_chars":)");
    to = put_integer(to, static_cast<std::int64_t>(item.value_chars));
    *to++ = '}';
    at_ += static_cast<std::size_t>(to - begin);
  }

  // Where `bytes` more can be written.
  char* room(std::size_t bytes) {
    if (out_.size() - at_ < bytes) out_.resize(std::max(out_.size() * 2, at_ + bytes));
    return out_.data() + at_;
  }

  static char* put(char* to, std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
  }

  static char* put_integer(char* to, std::int64_t value) {
    return std::to_chars(to, to + 20, value).ptr;
  }

  static char* put_optional_integer(char* to, const std::optional<std::int64_t>& value) {
    return value ? put_integer(to, *value) : put(to, "null");
  }

  // As the JSON writer writes a text: '"', '\\' and the controls escaped, all else as it is.
  static char* put_string(char* to, std::string_view text) {
    *to++ = '"';
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
      const char* const stop = plain_run_end(at, end);
      to = put(to, std::string_view(at, static_cast<std::size_t>(stop - at)));
      if (stop == end) break;
      to = put_escape(to, static_cast<unsigned char>(*stop));
      at = stop + 1;
    }
    *to++ = '"';
    return to;
  }

  static bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

  // The first byte from `at` that needs an escape, or `end`: eight bytes at a time.
  static const char* plain_run_end(const char* at, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
      // May mark a word without such a byte, never miss one: the bytes are then looked at.
      if ((below_space | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0) {
        break;
      }
      at += 8;
    }
    while (at != end && !needs_escape(static_cast<unsigned char>(*at))) ++at;
    return at;
  }

  static char* put_escape(char* to, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *to++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *to++ = static_cast<char>(c);
        break;
      case '\b':
        *to++ = 'b';
        break;
      case '\t':
        *to++ = 't';
        break;
      case '\n':
        *to++ = 'n';
        break;
      case '\f':
        *to++ = 'f';
        break;
      case '\r':
        *to++ = 'r';
        break;
      default:
        to = put(to, "u00");
        *to++ = kHex[c >> 4];
        *to++ = kHex[c & 0xF];
    }
    return to;
  }

  // The text of a confidence, from those written lately: the items share few values, and
  // writing a double's shortest text costs more than the rest of its entry.
  std::string_view confidence_text(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Written& written = written_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kWrittenBits)];
    if (written.size == 0 || written.bits != bits) {
      number_.clear();
      append_f64_text(number_, value);
      if (number_.size() > sizeof written.text) return number_;
      written.bits = bits;
      written.size = static_cast<std::uint8_t>(number_.size());
      std::memcpy(written.text, number_.data(), number_.size());
    }
    return {written.text, written.size};
  }

  static constexpr unsigned kWrittenBits = 6;
  struct Written {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // none written yet when 0
    char text[31];
  };

  std::string& out_;
  std::size_t at_;
  std::string number_;
  std::array<Written, std::size_t{1} << kWrittenBits> written_{};
};

}  // namespace

Result<SavedMemoryInjection> build_saved_memory_injection(
    const sql::Connection& db, const BuildSavedMemoryInjectionRequest& req) {
  Scratch& scratch = thread_scratch();
  auto out = decide_injection(db, req, scratch);
  if (!out) return out;
  out->activation_trace.reserve(scratch.decisions.size());
  for (const Decision& d : scratch.decisions) out->activation_trace.push_back(trace_item(d));
  return out;
}

Result<SavedMemoryInjectionAnswer> build_saved_memory_injection_answer(
    const sql::Connection& db, const BuildSavedMemoryInjectionRequest& req) {
  Scratch& scratch = thread_scratch();
  auto out = decide_injection(db, req, scratch);
  if (!out) return out.failure();
  // The record with an empty trace writes every other member as the answer has them, ending
  // in the trace's empty list, where the trace is written in its place.
  SavedMemoryInjectionAnswer answer;
  answer.json = write_json(*out);
  constexpr std::string_view kEmptyTraceEnd = R"([]})";
  if (!std::string_view(answer.json).ends_with(R"("activation_trace":[]})")) {
    return fail("The injection's answer does not end with its trace");
  }
  answer.json.resize(answer.json.size() - kEmptyTraceEnd.size());
  TraceWriter(answer.json, scratch.decisions.size()).list(scratch.decisions);
  answer.json.push_back('}');
  return answer;
}

}  // namespace qm
