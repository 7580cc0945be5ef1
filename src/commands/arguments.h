#pragma once
// Reading a command's named arguments from the page's argument object.
//
//   CommandReply handle_get_run(CommandContext& ctx, const Invoke& invoke) {
//     auto run_id = args::integer(invoke, "runId");
//     if (!run_id) return CommandReply::error(run_id.error());
//     auto req = args::record<ListRunsRequest>(invoke, "req");
//     if (!req) return CommandReply::error(req.error());
//     ...
//   }
//
// Read the arguments in the order of the command's row and return at the first failure: its
// text is already the whole rejection, "invalid args `{key}` for command `{command}`: {error}".
// Keys the command does not read are ignored; nothing is trimmed, checked or defaulted here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invoke.h"
#include "records/record.h"
#include "base/result.h"

namespace qm::args {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view error);

// The value under `key`: the bytes-payload and missing-key failures (already wrapped) come from
// here. A missing key of an optional argument gives nullptr.
Result<const nlohmann::json*> lookup(const Invoke& invoke, std::string_view key, bool required);

// Any kind with a reader (see records/record.h): required, so a missing key or null is refused.
template <class T>
Result<T> read(const Invoke& invoke, std::string_view key) {
  auto found = lookup(invoke, key, true);
  if (!found) return found.failure();
  ValueReadContext cx;
  T out{};
  if (!Codec<T>::from_value(**found, out, cx)) {
    return fail(invalid_args_text(key, invoke.name, cx.error));
  }
  return out;
}

// Optional: a missing key or null gives none.
template <class T>
Result<std::optional<T>> read_optional(const Invoke& invoke, std::string_view key) {
  auto found = lookup(invoke, key, false);
  if (!found) return found.failure();
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  ValueReadContext cx;
  T out{};
  if (!Codec<T>::from_value(**found, out, cx)) {
    return fail(invalid_args_text(key, invoke.name, cx.error));
  }
  return std::optional<T>(std::move(out));
}

// The argument kinds of the command tables.
inline Result<std::int64_t> integer(const Invoke& invoke, std::string_view key) {
  return read<std::int64_t>(invoke, key);
}
inline Result<std::optional<std::int64_t>> optional_integer(const Invoke& invoke,
                                                            std::string_view key) {
  return read_optional<std::int64_t>(invoke, key);
}
inline Result<std::string> text(const Invoke& invoke, std::string_view key) {
  return read<std::string>(invoke, key);
}
inline Result<std::optional<std::string>> optional_text(const Invoke& invoke,
                                                        std::string_view key) {
  return read_optional<std::string>(invoke, key);
}
inline Result<bool> boolean(const Invoke& invoke, std::string_view key) {
  return read<bool>(invoke, key);
}
inline Result<std::vector<std::string>> text_list(const Invoke& invoke, std::string_view key) {
  return read<std::vector<std::string>>(invoke, key);
}
inline Result<std::vector<std::int64_t>> integer_list(const Invoke& invoke, std::string_view key) {
  return read<std::vector<std::int64_t>>(invoke, key);
}
// [message id, score, rank] arrays; score narrowed to single precision.
inline Result<std::vector<SourceTriple>> source_triples(const Invoke& invoke,
                                                        std::string_view key) {
  return read<std::vector<SourceTriple>>(invoke, key);
}
// A record under `req`, `request` or `filter`: object or array form.
template <DescribedRecord R>
Result<R> record(const Invoke& invoke, std::string_view key) {
  return read<R>(invoke, key);
}

}  // namespace qm::args

namespace qm {

// A command's answer: compact JSON text of any value with a writer (a record, a list of
// records, an integer, a text, an optional as null when none).
template <class T>
CommandReply json_reply(const T& value) {
  return CommandReply::json(write_json(value));
}
inline CommandReply null_reply() {
  return CommandReply::json("null");
}

// A fallible result as an answer: its value as JSON, or its error text unchanged.
template <class T>
CommandReply json_reply(const Result<T>& result) {
  if (!result) return CommandReply::error(result.error());
  if constexpr (std::is_void_v<T>) {
    return null_reply();
  } else {
    return json_reply(*result);
  }
}

}  // namespace qm
