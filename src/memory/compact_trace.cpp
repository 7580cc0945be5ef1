/*
 * Turns the activation trace in a run's request JSON into a short blob and back, and stores that
 * blob per run. Storing reads the request column, checks its encoding, scans it into entries and
 * packs those into bytes; decoding rebuilds entries from the bytes alone. The round trip is lossy:
 * elements that are not objects or lack an integer id are dropped, and a size is kept just for
 * selected entries.
 */
#include "memory/compact_trace.h"

#include <optional>
#include <string_view>

#include "platform/utf8.h"

namespace qm {
namespace {

// The encoding: a format byte, then per entry a kind byte, the id in eight bytes, little-endian,
// and for kSelectedWithSize the size in eight more. A reader that meets another format byte
// reads the run's request instead.
constexpr unsigned char kFormat = 1;
// These values are stored bytes. The decoder rejects whatever is above kSelectedWithSize, so that
// must stay the highest kind.
enum Kind : unsigned char {
  kOther = 0,
  kSelected = 1,
  kSuppressed = 2,
  kSelectedWithSize = 3,
};

void put_i64(std::vector<unsigned char>& out, std::int64_t value) {
  // Unsigned, so the shifts work on the plain bit pattern: 300 becomes 2C 01 and six zero bytes,
  // and -1 becomes eight FF bytes.
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<unsigned char>(bits & 0xFF));
    bits >>= 8;
  }
}

std::int64_t get_i64(const unsigned char* at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | at[i];
  return static_cast<std::int64_t>(bits);
}

}  // namespace

StoredTrace read_stored_trace(sqlite3_stmt* row, int index,
                              std::vector<ActivationTraceEntry>& entries, std::string& error) {
  entries.clear();
  const int type = sqlite3_column_type(row, index);
  if (type == SQLITE_NULL) return StoredTrace::none;
  if (type != SQLITE_TEXT) {
    error = sql::invalid_column_type_text(row, index);
    return StoredTrace::unreadable;
  }
  // Read where the statement holds it: these run to tens of kilobytes.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  // Asked after the text, so that the length is that of the UTF-8 form just fetched. The view
  // lasts until the statement is stepped or reset; the entries keep nothing that points into it.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, index));
  const std::string_view text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
  if (!is_plain_ascii(text)) {
    if (const auto check = utf8_check(text); !check.valid) {
      error = "Conversion error from type Text at index: " + std::to_string(index) + ", " +
              utf8_error_detail(check);
      return StoredTrace::unreadable;
    }
  }
  // Text that is not valid JSON, or has no trace list, counts as none and sets no error; an empty
  // list counts as entries.
  return scan_activation_trace(text, entries) ? StoredTrace::entries : StoredTrace::none;
}

std::vector<unsigned char> encode_compact_trace(std::span<const ActivationTraceEntry> entries) {
  std::vector<unsigned char> out{kFormat};
  for (const ActivationTraceEntry& entry : entries) {
    if (!entry.is_object || !entry.id) continue;
    const bool sized = entry.decision == TraceDecision::selected && entry.estimated_chars;
    // A selected entry with id 5 and size 300 takes 17 bytes: kind 3, then the two numbers.
    // Without a size it takes 9, with kind 1.
    out.push_back(sized                                         ? kSelectedWithSize
                  : entry.decision == TraceDecision::selected   ? kSelected
                  : entry.decision == TraceDecision::suppressed ? kSuppressed
                                                                : kOther);
    put_i64(out, *entry.id);
    if (sized) put_i64(out, *entry.estimated_chars);
  }
  return out;
}

bool decode_compact_trace(std::span<const unsigned char> bytes,
                          std::vector<ActivationTraceEntry>& entries) {
  entries.clear();
  if (bytes.empty() || bytes[0] != kFormat) return false;
  const unsigned char* at = bytes.data() + 1;
  const unsigned char* const end = bytes.data() + bytes.size();
  while (at != end) {
    const unsigned char kind = *at++;
    const std::ptrdiff_t need = kind == kSelectedWithSize ? 16 : 8;
    // Checked before anything is read, so a cut-off record or an unknown kind fails the whole blob
    // and leaves no partial entries.
    if (kind > kSelectedWithSize || end - at < need) {
      entries.clear();
      return false;
    }
    ActivationTraceEntry& entry = entries.emplace_back();
    entry.is_object = true;
    entry.id = get_i64(at);
    entry.decision = kind == kSuppressed ? TraceDecision::suppressed
                     : kind == kOther    ? TraceDecision::other
                                         : TraceDecision::selected;
    if (kind == kSelectedWithSize) entry.estimated_chars = get_i64(at + 8);
    at += need;
  }
  return true;
}

Status store_compact_trace(const sql::Connection& db, std::int64_t run_id) {
  auto read = db.prepare("SELECT " + std::string(kTracedRequestFilter) +
                         ", request_json FROM runs WHERE id = ?1");
  if (!read) return read.failure();
  if (auto bound = read->bind(1, run_id); !bound) return bound;
  auto found = read->step();
  if (!found) return found.failure();
  if (!*found) return {};

  // Stays null for a run the filter does not match. A matching run without a trace list gets the
  // format byte alone, which decodes to an empty list.
  sql::Param entries = nullptr;
  // LIKE answers 1, or 0, or NULL for a NULL request.
  if (sqlite3_column_int64(read->handle(), 0) == 1) {
    std::vector<ActivationTraceEntry> trace;
    std::string error;
    // An unreadable request is no failure here: the error text is dropped and no row is written.
    if (read_stored_trace(read->handle(), 1, trace, error) == StoredTrace::unreadable) return {};
    entries = sql::Blob{encode_compact_trace(trace)};
  }
  // The blob owns its bytes by now, so the read can end before the write starts.
  read->reset();

  auto write =
      db.prepare("INSERT OR REPLACE INTO run_activation_traces (run_id, entries) VALUES (?1, ?2)");
  if (!write) return write.failure();
  const sql::Param params[] = {run_id, std::move(entries)};
  if (auto bound = write->bind_all(params); !bound) return bound;
  return write->run();
}

}  // namespace qm
