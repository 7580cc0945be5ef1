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
#include <vector>

#include "json/json_number.h"
#include "json/json_write.h"
#include "memory/memory_text.h"
#include "platform/utf8.h"
#include "records/record.h"
#include "storage/schema.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

constexpr std::size_t kPreviewChars = 240;
constexpr std::int64_t kMostItems = 256;  // selected by one injection
constexpr std::size_t kSmallestCutLine = 25;

// Every item, with what the ranking needs; the rows are ranked here rather than by the database,
// whose sorter would carry every value through the sort. Expiry is told at each injection, from
// the stored text, since the rows are kept while they do not change.
constexpr std::string_view kAllItems =
    "SELECT id, type, scope, scope_id, key, value, confidence, pinned, status, expires_at, "
    "COALESCE(last_confirmed_at, ''), updated_at FROM saved_memory_items";

// The committed state of the items that the capsule's triggers count (with the schema's version:
// a changed schema may no longer carry them), and the time expiries are compared against, as
// SQLite writes it.
constexpr std::string_view kItemsVersion =
    "SELECT c.changes, s.schema_version, strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "FROM saved_memory_item_changes AS c, pragma_schema_version AS s WHERE c.id = 1";
constexpr std::string_view kNow = "SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')";
constexpr std::string_view kChangeTriggers =
    "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
    "'saved_memory_items' AND name IN (?1, ?2, ?3)";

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

// How an item's expiry compares with the time of an injection, as SQL's `expires_at <= now`
// would: a stored number is below any text, a blob above it.
enum class Expiry : std::uint8_t { never, at_text, passed };

struct RankedItem {
  std::int64_t id = 0;
  std::string_view type;
  std::string_view scope;
  ScopeKind scope_kind = ScopeKind::other;
  // An injection tells the items' scopes, statuses and keys apart by these, without reaching the
  // texts: the numbers of the scope and status texts (TextNumbers'), and the key's hash.
  std::uint32_t scope_number = 0;
  std::uint32_t status_number = 0;
  std::size_t key_hash = 0;
  std::optional<std::int64_t> scope_id;
  std::string_view key;
  std::string_view value;    // trimmed, with every line feed made a space
  std::string_view preview;  // the value, cut when it is long
  std::optional<double> confidence;
  std::int64_t pinned_value = 0;
  std::string_view status;
  std::string_view last_confirmed_at;  // '' when never confirmed
  std::string_view updated_at;
  std::string_view expires_at;  // for Expiry::at_text
  std::string_view trace_head;  // once written, for the answer
  std::size_t value_chars = 0;
  std::size_t read_at = 0;  // its row's place in the read
  Expiry expiry = Expiry::never;
  bool pinned = false;
  bool active = false;
};

bool expired_at(const RankedItem& item, std::string_view now) {
  switch (item.expiry) {
    case Expiry::never:
      return false;
    case Expiry::at_text:
      // Byte order, as SQLite's BINARY collation compares texts.
      return item.expires_at <= now;
    case Expiry::passed:
      return true;
  }
  return false;
}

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
  RankedItem& at(std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  // Cleared, it keeps its blocks for the next read.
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

// Texts that many items share, kept once each and numbered in the order first read. Items have
// a few scopes and statuses: the first few texts are looked for in turn, the rest by hash.
class TextNumbers {
 public:
  // The kept copy of `text`, and its number.
  std::string_view number(std::string_view text, TextStore& store, std::uint32_t& number) {
    for (std::size_t i = 0; i < first_.size(); ++i) {
      if (first_[i] == text) {
        number = static_cast<std::uint32_t>(i);
        return first_[i];
      }
    }
    if (auto at = rest_.find(text); at != rest_.end()) {
      number = at->second;
      return at->first;
    }
    const std::string_view kept = store.keep(text);
    number = static_cast<std::uint32_t>(first_.size() + rest_.size());
    if (first_.size() < kFirst) {
      first_.push_back(kept);
    } else {
      rest_.emplace(kept, number);
    }
    return kept;
  }
  void clear() {
    first_.clear();
    rest_.clear();
  }

 private:
  static constexpr std::size_t kFirst = 8;
  std::vector<std::string_view> first_;
  std::unordered_map<std::string_view, std::uint32_t> rest_;
};

// Where the read keeps what it reads: the texts, and the numbers of the shared ones.
struct ReadTexts {
  TextStore store;
  TextNumbers scopes;
  TextNumbers statuses;

  void clear() {
    store.clear();
    scopes.clear();
    statuses.clear();
  }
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

  bool numbered_text(int index, TextStore& store, TextNumbers& numbers, std::string_view& out,
                     std::uint32_t& number) {
    std::string_view read;
    if (!text(index, read)) return false;
    out = numbers.number(read, store, number);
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

  // Any storage class: the text kept when it is one, for a comparison at each injection.
  void expiry(int index, TextStore& store, Expiry& expiry, std::string_view& text) {
    sqlite3_value* value = sqlite3_column_value(row_, index);
    text = {};
    switch (sqlite3_value_type(value)) {
      case SQLITE_TEXT: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
        expiry = Expiry::at_text;
        if (bytes != nullptr) text = store.keep(std::string_view(bytes, size));
        return;
      }
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        expiry = Expiry::passed;
        return;
      default:  // null, blob
        expiry = Expiry::never;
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

Status read_ranked_item(sqlite3_stmt* row, ReadTexts& texts, RankedItem& r, std::string& error) {
  RowReader read(row, error);
  TextStore& store = texts.store;
  std::string_view value;
  bool value_ascii = false;
  if (!read.integer(0, r.id) || !read.kept_text(1, store, r.type) ||
      !read.numbered_text(2, store, texts.scopes, r.scope, r.scope_number) ||
      !read.optional_integer(3, r.scope_id) || !read.kept_text(4, store, r.key) ||
      !read.text(5, value, value_ascii) || !read.optional_real(6, r.confidence) ||
      !read.integer(7, r.pinned_value) ||
      !read.numbered_text(8, store, texts.statuses, r.status, r.status_number)) {
    return fail(std::move(error));
  }
  read.expiry(9, store, r.expiry, r.expires_at);
  if (!read.kept_text(10, store, r.last_confirmed_at) || !read.kept_text(11, store, r.updated_at)) {
    return fail(std::move(error));
  }
  r.scope_kind = scope_kind(r.scope);
  r.key_hash = std::hash<std::string_view>{}(r.key);
  r.pinned = r.pinned_value != 0;
  // Worked out while the row is at hand; the ranked pass reaches an item's texts only to
  // write them.
  r.value = flattened_value(value, store);
  // Trimmed and with its line feeds made spaces, an ASCII text is still one.
  r.value_chars = value_ascii ? r.value.size() : char_count(r.value);
  // The flattened value is its own preview unless it is long.
  r.preview = r.value_chars <= kPreviewChars
                  ? r.value
                  : store.keep(truncate_with_ellipsis(r.value, kPreviewChars));
  r.active = r.status == "active";
  r.trace_head = {};
  return {};
}

// Every row, read in place into `items`, their texts into `texts`.
Status read_ranked_items(const sql::Connection& db, ReadItems& items, ReadTexts& texts) {
  auto st = db.prepare(kAllItems);
  if (!st) return st.failure();
  if (auto bound = st->bind_all({}); !bound) return bound;
  std::string error;
  for (;;) {
    auto step = st->step();
    if (!step) return step.failure();
    if (!*step) return {};
    RankedItem& item = items.add();
    item.read_at = items.size() - 1;
    if (auto read = read_ranked_item(st->handle(), texts, item, error); !read) return read;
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

// Every item's key in rank order with no scope told apart: whatever the request, it moves an
// item only among those of equal activity and pin.
void order_items(ReadItems& items, std::vector<RankKey>& order) {
  order.clear();
  order.reserve(items.size());
  bool packed = true;
  // The keys, in the order the rows sit in memory.
  items.for_each([&](RankedItem& item) {
    RankKey& key = order.emplace_back();
    key.head = (RankBits{item.active} << 127) | (RankBits{ordered_bits(item.pinned_value)} << 63);
    key.confidence = ordered_bits(item.confidence.value_or(-1.0));
    key.tail = ordered_bits(item.id);
    key.item = &item;
    if (!packed) return;
    const auto confirmed = packed_time(item.last_confirmed_at);
    const auto updated = packed_time(item.updated_at);
    packed = confirmed && updated;
    key.set_times(confirmed.value_or(0), updated.value_or(0));
  });
  if (!packed) order_times_by_text(order);
  std::sort(order.begin(), order.end(),
            [](const RankKey& a, const RankKey& b) { return ranks_before(a, b); });
}

// The items moved so that they lie in `order`'s order, which an injection's order follows nearly
// everywhere: it then reaches them, and the texts written in that order, almost in sequence.
void place_in_order(ReadItems& items, std::vector<RankKey>& order) {
  // The item read at from[k] belongs at k: each cycle of that mapping is moved round once.
  std::vector<std::size_t> from(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) from[k] = order[k].item->read_at;
  std::vector<bool> placed(order.size());
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    const RankedItem held = items.at(start);
    for (std::size_t to = start;;) {
      placed[to] = true;
      const std::size_t source = from[to];
      if (source == start) {
        items.at(to) = held;
        break;
      }
      items.at(to) = items.at(source);
      to = source;
    }
  }
  for (std::size_t k = 0; k < order.size(); ++k) order[k].item = &items.at(k);
}

// The items in rank order for the request: within each run of equal activity and pin in `order`,
// by scope priority, each priority's items in the order they had. The ids are distinct, so this
// is the one order that sorting every key with its scope would give.
void rank_items(const std::vector<RankKey>& order, const BuildSavedMemoryInjectionRequest& req,
                std::vector<const RankedItem*>& ranked, std::vector<std::uint8_t>& priorities) {
  constexpr std::size_t kPriorities = 5;
  ranked.resize(order.size());
  priorities.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    priorities[i] = static_cast<std::uint8_t>(scope_priority(*order[i].item, req));
  }
  for (std::size_t begin = 0; begin < order.size();) {
    const RankBits active_and_pin = order[begin].head >> 63;
    std::array<std::size_t, kPriorities> count{};
    std::size_t end = begin;
    for (; end < order.size() && order[end].head >> 63 == active_and_pin; ++end) {
      ++count[priorities[end]];
    }
    std::array<std::size_t, kPriorities> next{};
    std::size_t at = begin;
    for (std::size_t p = kPriorities; p-- > 0;) {
      next[p] = at;
      at += count[p];
    }
    for (std::size_t i = begin; i < end; ++i) ranked[next[priorities[i]]++] = order[i].item;
    begin = end;
  }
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

// What became of one item: its trace entry's own members. Every text lies in the pass's store,
// the rows' store or in constants.
struct Decision {
  const RankedItem* item = nullptr;
  std::string_view decision = "excluded";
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

  std::string_view status(const RankedItem& item) {
    return shared(statuses_, item.status_number, item.status, "Memory status is ", ".");
  }
  std::string_view scope(const RankedItem& item) {
    return shared(scopes_, item.scope_number, item.scope, "",
                  " scope does not match the current project/thread.");
  }
  std::string_view selected(const RankedItem& item) {
    auto& texts = item.pinned ? selected_pinned_ : selected_;
    return shared(texts, item.scope_number, item.scope, "Eligible ",
                  item.pinned ? " scope; pinned; ordered by pin, scope priority, confirmation, "
                                "confidence, and recency."
                              : " scope; ordered by pin, scope priority, confirmation, "
                                "confidence, and recency.");
  }
  static constexpr std::string_view kExpired = "Memory has expired.";
  static constexpr std::string_view kSuppressed =
      "A higher-priority active memory with the same key was selected.";
  std::string_view item_limit() const { return item_limit_; }
  std::string_view char_limit() const { return char_limit_; }

 private:
  // By the number of the word; empty until made (no reason is empty).
  using Texts = std::vector<std::string_view>;
  std::string_view shared(Texts& texts, std::uint32_t number, std::string_view word,
                          std::string_view before, std::string_view after) {
    if (number >= texts.size()) texts.resize(number + 1);
    std::string_view& shared = texts[number];
    if (shared.empty()) {
      std::string text;
      text.append(before).append(word).append(after);
      shared = store_.keep(text);
    }
    return shared;
  }

  TextStore& store_;
  std::string_view item_limit_;
  std::string_view char_limit_;
  Texts statuses_;
  Texts scopes_;
  Texts selected_;
  Texts selected_pinned_;
};

// The keys of the selected items, found by their items' hashes: a key's text is reached only
// when its hash is a selected one's.
class SelectedKeys {
 public:
  bool contains(const RankedItem& item) const {
    for (std::size_t at = item.key_hash & kMask;; at = (at + 1) & kMask) {
      const RankedItem* held = slots_[at];
      if (held == nullptr) return false;
      if (held->key_hash == item.key_hash && held->key == item.key) return true;
    }
  }
  void insert(const RankedItem& item) {
    std::size_t at = item.key_hash & kMask;
    while (slots_[at] != nullptr) at = (at + 1) & kMask;
    slots_[at] = &item;
  }

 private:
  static constexpr std::size_t kSlots = 2 * kMostItems;  // never more than half full
  static_assert(std::has_single_bit(kSlots));
  static constexpr std::size_t kMask = kSlots - 1;
  std::array<const RankedItem*, kSlots> slots_{};
};

// The decisions in rank order, with the selected items' payload lines and candidates by type.
class Selection {
 public:
  // `now` is the time expiries are compared against.
  Selection(const BuildSavedMemoryInjectionRequest& req, std::string_view now,
            SavedMemoryInjection& out, TextStore& store)
      : req_(req),
        now_(now),
        out_(out),
        reasons_(store, out.max_items, out.max_chars),
        budget_(static_cast<std::size_t>(out.max_chars)) {}

  void decide(const RankedItem& item, Decision& d) {
    d.item = &item;
    ++out_.considered_count;
    std::optional<std::string> line = placed_line(item, d);
    d.preview = item.preview;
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
      d.reason = reasons_.status(item);
    } else if (expired_at(item, now_)) {
      d.reason = Reasons::kExpired;
    } else if (!eligible(item, req_)) {
      d.reason = reasons_.scope(item);
    } else if (selected_keys_.contains(item)) {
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
    d.reason = reasons_.selected(item);
    out_.item_ids.push_back(item.id);
    selected_keys_.insert(item);
    used_ += chars_in(line);
    lines_by_type_[item.type].push_back(std::move(line));
    candidates_by_type_[item.type].push_back(InjectionCandidate{
        item.id, std::string(item.type), std::string(item.scope), item.scope_id,
        std::string(item.key), std::string(d.preview), item.confidence, item.pinned});
  }

  const BuildSavedMemoryInjectionRequest& req_;
  const std::string_view now_;
  SavedMemoryInjection& out_;
  Reasons reasons_;
  const std::size_t budget_;
  std::size_t used_ = 0;
  SelectedKeys selected_keys_;
  std::map<std::string_view, std::vector<std::string>> lines_by_type_;
  std::map<std::string_view, std::vector<InjectionCandidate>> candidates_by_type_;
};

// Every item decided in rank order into `decisions`; `out` holds all but its trace.
void decide_items(const std::vector<const RankedItem*>& ranked,
                  const BuildSavedMemoryInjectionRequest& req, std::string_view now,
                  SavedMemoryInjection& out, TextStore& store, std::vector<Decision>& decisions) {
  Selection selection(req, now, out, store);
  decisions.assign(ranked.size(), Decision{});
  // The items are visited in rank order, a few runs (one for each scope priority) through the
  // order they sit in: each is asked for a few places ahead.
  constexpr std::size_t kPrefetchAhead = 8;
  for (std::size_t at = 0; at < ranked.size(); ++at) {
    if (at + kPrefetchAhead < ranked.size()) {
      const auto* ahead = reinterpret_cast<const char*>(ranked[at + kPrefetchAhead]);
      for (std::size_t line = 0; line < sizeof(RankedItem); line += 64) {
        __builtin_prefetch(ahead + line);
      }
    }
    selection.decide(*ranked[at], decisions[at]);
  }
  selection.finish();
}

// The saved items as every injection reads them, whatever its request, with their rank order
// but for scope.
struct ItemRows {
  ReadTexts texts;
  ReadItems items;  // in `order`'s order
  std::vector<RankKey> order;
  bool trace_heads_written = false;

  Status read(const sql::Connection& db) {
    texts.clear();
    items.clear();
    order.clear();
    trace_heads_written = false;
    if (auto read = read_ranked_items(db, items, texts); !read) return read;
    order_items(items, order);
    place_in_order(items, order);
    return {};
  }
};

// Which committed state of the saved items some rows are: the capsule's count of item changes,
// in the schema they were read under.
struct ItemsVersion {
  std::int64_t changes = 0;
  std::int64_t schema = 0;
  bool operator==(const ItemsVersion&) const = default;
};

// The items a connection read last, kept with it until it closes: at 10,000 items reading the
// rows is nearly all of an injection's time, and the Lab asks for one with every turn.
struct KeptItems final : sql::ConnectionMemo {
  ItemRows rows;
  std::optional<ItemsVersion> version;  // none while `rows` are not known to be committed ones
};

// The version of the items now, when the capsule counts their changes, and the time of the
// injection.
struct ItemsProbe {
  std::optional<ItemsVersion> version;
  std::string now;
};

Result<std::string> now_text(const sql::Connection& db) {
  auto st = db.prepare(kNow);
  if (!st) return st.failure();
  return sql::query_single_row(*st, {}, [](sqlite3_stmt* row) { return sql::column_text(row, 0); });
}

// A capsule without the count (or a count that cannot be read) has no version: its rows are read
// for each injection, and any fault of theirs is the read's to tell.
Result<ItemsProbe> probe_items(const sql::Connection& db) {
  if (auto st = db.prepare(kItemsVersion); st) {
    std::optional<ItemsProbe> probe;
    if (auto row = st->step(); row && *row) {
      auto changes = sql::column_i64(st->handle(), 0);
      auto schema = sql::column_i64(st->handle(), 1);
      auto now = sql::column_text(st->handle(), 2);
      if (changes && schema && now) {
        probe = ItemsProbe{ItemsVersion{*changes, *schema}, std::move(*now)};
      }
    }
    if (probe) return std::move(*probe);
  }
  auto now = now_text(db);
  if (!now) return now.failure();
  return ItemsProbe{std::nullopt, std::move(*now)};
}

// Whether every trigger that keeps the count is in the schema.
bool change_triggers_present(const sql::Connection& db) {
  auto st = db.prepare(kChangeTriggers);
  if (!st) return false;
  const auto names = schema::saved_memory_item_change_triggers();
  std::vector<sql::Param> params;
  for (const std::string_view name : names) params.emplace_back(std::string(name));
  auto count =
      sql::query_single_row(*st, params, [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
  return count && *count == static_cast<std::int64_t>(names.size());
}

// The working memory of an injection, kept by each thread for its next one: at 10,000 items its
// megabytes, handed back to the system after each call and faulted in again on the next, cost
// about as much as the ranking.
struct Scratch {
  TextStore store;  // the injection's own texts: reasons, cut lines
  ItemRows unkept;  // the rows of a capsule that does not count its item changes
  std::vector<const RankedItem*> ranked;
  std::vector<std::uint8_t> priorities;
  std::vector<Decision> decisions;  // in rank order
  ItemRows* rows = nullptr;         // the rows they were decided from
};

// The rows an injection on `db` decides from: those the connection keeps while the count says
// they are current, else read again. Only rows read outside a transaction are kept: a
// transaction's own writes may yet be rolled back, and a later commit bring the count back to
// the same number with other rows. Within one, its own writes raise the count past any kept
// rows', so those are never taken for its rows. The count is read before the rows: a commit
// between the two leaves rows newer than their version, which the next injection reads again.
Result<ItemRows*> current_rows(const sql::Connection& db, const ItemsProbe& probe,
                               Scratch& scratch) {
  if (!probe.version) {
    if (auto read = scratch.unkept.read(db); !read) return read.failure();
    return &scratch.unkept;
  }
  KeptItems& kept = db.memo<KeptItems>();
  if (kept.version == probe.version) return &kept.rows;
  kept.version.reset();
  if (auto read = kept.rows.read(db); !read) return read.failure();
  if (sqlite3_get_autocommit(db.handle()) != 0 && change_triggers_present(db)) {
    kept.version = probe.version;
  }
  return &kept.rows;
}

// The injection with every item decided into the thread's scratch, which it clears first; `out`
// holds all but the trace.
Result<SavedMemoryInjection> decide_injection(const sql::Connection& db,
                                              const BuildSavedMemoryInjectionRequest& req,
                                              Scratch& scratch) {
  scratch.store.clear();
  SavedMemoryInjection out;
  out.max_items = clamp_or(req.max_items, kDefaultInjectionItems, 1, kMostItems);
  out.max_chars = clamp_or(req.max_chars, kDefaultInjectionChars, 200, 1000000);
  auto probe = probe_items(db);
  if (!probe) return probe.failure();
  scratch.rows = nullptr;
  auto rows = current_rows(db, *probe, scratch);
  if (!rows) return rows.failure();
  scratch.rows = *rows;
  rank_items(scratch.rows->order, req, scratch.ranked, scratch.priorities);
  decide_items(scratch.ranked, req, probe->now, out, scratch.store, scratch.decisions);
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
                            std::string(d.decision),
                            std::string(d.reason),
                            d.selection_rank,
                            static_cast<std::int64_t>(item.value_chars)};
}

// Bounded writes of JSON texts through one pointer: the caller makes room for the bound first
// (an escape takes at most six bytes for one). At 10,000 trace entries a check and a call for
// every member cost more than the bytes.
namespace put {

char* text(char* to, std::string_view text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

char* integer(char* to, std::int64_t value) {
  return std::to_chars(to, to + 20, value).ptr;
}
constexpr std::size_t kIntegerBytes = 20;

char* optional_integer(char* to, const std::optional<std::int64_t>& value) {
  return value ? integer(to, *value) : text(to, "null");
}

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// The first byte from `at` that needs an escape, or `end`: eight bytes at a time.
const char* plain_run_end(const char* at, const char* end) {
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

char* escape(char* to, unsigned char c) {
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
      to = text(to, "u00");
      *to++ = kHex[c >> 4];
      *to++ = kHex[c & 0xF];
  }
  return to;
}

// As the JSON writer writes a text: '"', '\\' and the controls escaped, all else as it is.
char* string(char* to, std::string_view value) {
  *to++ = '"';
  const char* at = value.data();
  const char* const end = at + value.size();
  for (;;) {
    const char* const stop = plain_run_end(at, end);
    to = text(to, std::string_view(at, static_cast<std::size_t>(stop - at)));
    if (stop == end) break;
    to = escape(to, static_cast<unsigned char>(*stop));
    at = stop + 1;
  }
  *to++ = '"';
  return to;
}
constexpr std::size_t string_bound(std::string_view value) {
  return 2 + 6 * value.size();
}

}  // namespace put

// The text of a confidence, from those written lately: the items share few values, and writing
// a double's shortest text costs more than the rest of its trace entry.
class ConfidenceTexts {
 public:
  std::string_view of(double value) {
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

 private:
  static constexpr unsigned kWrittenBits = 6;
  struct Written {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // none written yet when 0
    char text[31];
  };

  std::string number_;
  std::array<Written, std::size_t{1} << kWrittenBits> written_{};
};

// The members of an item's trace entry that no request changes, in InjectionTraceItem's record
// order: from its opening brace through "pinned". Written once for the rows, into their store.
void write_trace_heads(ItemRows& rows) {
  ConfidenceTexts confidences;
  std::string head;
  rows.items.for_each([&](RankedItem& item) {
    constexpr std::size_t kFixed = 192;  // the names, punctuation, numbers and literals
    head.resize(kFixed + put::string_bound(item.type) + put::string_bound(item.scope) +
                put::string_bound(item.key) + put::string_bound(item.preview));
    char* to = head.data();
    to = put::text(to, R"({"id":)");
    to = put::integer(to, item.id);
    to = put::text(to, R"(,"type":)");
    to = put::string(to, item.type);
    to = put::text(to, R"(,"scope":)");
    to = put::string(to, item.scope);
    to = put::text(to, R"(,"scope_id":)");
    to = put::optional_integer(to, item.scope_id);
    to = put::text(to, R"(,"key":)");
    to = put::string(to, item.key);
    to = put::text(to, R"(,"value_preview":)");
    to = put::string(to, item.preview);
    to = put::text(to, R"(,"confidence":)");
    if (item.confidence && std::isfinite(*item.confidence)) {
      to = put::text(to, confidences.of(*item.confidence));
    } else {
      to = put::text(to, "null");
    }
    to = put::text(to, item.pinned ? R"(,"pinned":true)" : R"(,"pinned":false)");
    item.trace_head = rows.texts.store.keep(
        std::string_view(head.data(), static_cast<std::size_t>(to - head.data())));
  });
  rows.trace_heads_written = true;
}

// The trace written straight into the answer's text, each entry its item's written head and the
// members of its decision.
class TraceWriter {
 public:
  TraceWriter(std::string& out, const std::vector<Decision>& decisions)
      : out_(out), at_(out.size()) {
    // The entries' size when nothing needs an escape, as nearly nothing does, and room for the
    // bound of any one entry past it; only entries with escapes can make the text grow.
    constexpr std::size_t kFixed = 96;  // the names, punctuation and numbers
    std::size_t bytes = 2;
    std::size_t largest_bound = 0;
    for (const Decision& d : decisions) {
      bytes += kFixed + d.item->trace_head.size() + d.decision.size() + d.reason.size();
      largest_bound = std::max(largest_bound, entry_bound(d));
    }
    out_.resize(at_ + bytes + largest_bound);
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
  static std::size_t entry_bound(const Decision& d) {
    constexpr std::size_t kFixed = 64 + 3 * put::kIntegerBytes;
    return kFixed + d.item->trace_head.size() + put::string_bound(d.decision) +
           put::string_bound(d.reason);
  }

  void entry(const Decision& d, bool first) {
    const RankedItem& item = *d.item;
    char* to = room(entry_bound(d));
    const char* const begin = to;
    if (!first) *to++ = ',';
    to = put::text(to, item.trace_head);
    to = put::text(to, R"(,"decision":)");
    to = put::string(to, d.decision);
    to = put::text(to, R"(,"reason":)");
    to = put::string(to, d.reason);
    to = put::text(to, R"(,"selection_rank":)");
    to = put::optional_integer(to, d.selection_rank);
    to = put::text(to, R"(,"estimated_chars":)");
    to = put::integer(to, static_cast<std::int64_t>(item.value_chars));
    *to++ = '}';
    at_ += static_cast<std::size_t>(to - begin);
  }

  // Where `bytes` more can be written.
  char* room(std::size_t bytes) {
    if (out_.size() - at_ < bytes) out_.resize(std::max(out_.size() * 2, at_ + bytes));
    return out_.data() + at_;
  }

  std::string& out_;
  std::size_t at_;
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
  if (!scratch.rows->trace_heads_written) write_trace_heads(*scratch.rows);
  TraceWriter(answer.json, scratch.decisions).list(scratch.decisions);
  answer.json.push_back('}');
  return answer;
}

}  // namespace qm
