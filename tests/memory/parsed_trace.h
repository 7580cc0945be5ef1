/*
 * Reads the activation trace out of a stored request through a full nlohmann parse. parsed_trace
 * walks from the document root through saved_memory to activation_trace and passes number members
 * to integer_of, which drops what is not a signed 64-bit integer. A nullopt result means no trace
 * array could be reached, while an empty vector means the array is there but has no elements.
 */
#pragma once
// The straightforward reading of a stored request's activation trace, which the scanner and the
// compact traces must answer as: parse the whole document, then walk to the trace.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/activation_trace_scan.h"

namespace qm::testing {

inline std::optional<std::int64_t> integer_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // A larger value would turn negative in the cast, so 9223372036854775808 yields nullopt.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return {};
}

inline std::optional<std::vector<ActivationTraceEntry>> parsed_trace(const std::string& text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  const auto saved = document.find("saved_memory");
  if (saved == document.end() || !saved->is_object()) return std::nullopt;
  const auto trace = saved->find("activation_trace");
  if (trace == saved->end() || !trace->is_array()) return std::nullopt;
  std::vector<ActivationTraceEntry> entries;
  for (const auto& element : *trace) {
    // Appended before the type check, so a non-object element still takes its place and later
    // entries keep their index.
    ActivationTraceEntry& entry = entries.emplace_back();
    if (!element.is_object()) continue;
    entry.is_object = true;
    if (const auto id = element.find("id"); id != element.end()) entry.id = integer_of(*id);
    if (const auto chars = element.find("estimated_chars"); chars != element.end()) {
      entry.estimated_chars = integer_of(*chars);
    }
    if (const auto decision = element.find("decision");
        decision != element.end() && decision->is_string()) {
      const auto& text = decision->get_ref<const std::string&>();
      // "selected" matches as a prefix, "suppressed" only as the whole text.
      entry.decision = text.starts_with("selected") ? TraceDecision::selected
                       : text == "suppressed"       ? TraceDecision::suppressed
                                                    : TraceDecision::other;
    }
  }
  return entries;
}

}  // namespace qm::testing
