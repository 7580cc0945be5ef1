#pragma once
// Each run's activation trace in compact form, kept in `run_activation_traces` beside the run:
// what the explainability statistics count of it (the entries that are objects with an integer
// id: the id, the decision and, for a selected one, its size), so the statistics read a few
// bytes per run instead of parsing its whole request document.
//
//   store_compact_trace(db, run_id);  // in the transaction that wrote the run
//
// The form is derived from the row as stored, by the very reading the statistics give a request
// (read_stored_trace), so the two cannot answer differently. The schema's triggers drop the row
// whenever the run is replaced, edited or deleted; a run without one is read from its request.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "memory/activation_trace_scan.h"
#include "storage/sqlite.h"

namespace qm {

// The runs whose request the statistics read: the text "activation_trace" with its quotes, as
// LIKE matches it (any letter case, the underscore any one character).
inline constexpr std::string_view kTracedRequestFilter =
    "request_json LIKE '%\"activation_trace\"%'";

enum class StoredTrace : std::uint8_t {
  unreadable,  // the column is not text, or not valid UTF-8: `error` holds the text
  none,        // NULL, or no trace list
  entries,     // `entries` holds the trace's elements
};

// The request at column `index` of `row` as the statistics read it.
StoredTrace read_stored_trace(sqlite3_stmt* row, int index,
                              std::vector<ActivationTraceEntry>& entries, std::string& error);

// The entries that can count, in order; the decoded form holds them as object entries.
std::vector<unsigned char> encode_compact_trace(std::span<const ActivationTraceEntry> entries);
// False for bytes that are not an encoded trace; `entries` is cleared first either way.
bool decode_compact_trace(std::span<const unsigned char> bytes,
                          std::vector<ActivationTraceEntry>& entries);

// Reads run `run_id`'s stored request and writes its compact form. A request the statistics
// cannot read (not text, not UTF-8) gets no row, so it is read, and fails, as before; no run with
// the id writes nothing.
Status store_compact_trace(const sql::Connection& db, std::int64_t run_id);

}  // namespace qm
