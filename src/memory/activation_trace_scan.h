#pragma once
// The activation trace of a stored run request (`saved_memory.activation_trace`), read in one pass
// over the text without building the document or any string outside the trace: the statistics
// read every run's request, and these run to tens of kilobytes each.
//
//   std::vector<ActivationTraceEntry> entries;
//   if (scan_activation_trace(request_json, entries)) { ... one entry per trace element ... }
//
// It answers as a parsed document would: the text must be one JSON value by the strict grammar
// (a leading byte order mark allowed, no comments, a number must be finite as a double, a zero
// byte after the value ends the text), a repeated member name keeps its last value, and the trace
// counts only when it is a list inside an object inside the top object. The text is expected to be valid UTF-8 (checked when read).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

// What the statistics make of an entry's `decision`.
enum class TraceDecision : std::uint8_t {
  other,       // missing, not a text, or any other text
  selected,    // a text starting with "selected"
  suppressed,  // exactly "suppressed"
};

struct ActivationTraceEntry {
  bool is_object = false;
  std::optional<std::int64_t> id;  // an integer that fits a signed 64-bit value, else none
  TraceDecision decision = TraceDecision::other;
  std::optional<std::int64_t> estimated_chars;  // as `id`
  bool operator==(const ActivationTraceEntry&) const = default;
};

// True when `json` parses and holds a trace list; `entries` then holds its elements in order.
// `entries` is cleared first either way, so one vector serves many calls.
bool scan_activation_trace(std::string_view json, std::vector<ActivationTraceEntry>& entries);

}  // namespace qm
