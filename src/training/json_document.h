#pragma once
// The JSON texts that the training store is handed and keeps (`*_json` arguments and columns):
// checking that one is a single JSON value, and reading one into a value tree where a member of
// it is needed. Both go through the record layer's text reader, so they share its messages and
// its nesting limit, and integers stay apart from other numbers (`0` is an integer, `0.0` and
// `1e0` are not).

#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_text_reader.h"
#include "base/result.h"

namespace qm {

// Nothing when `text` is one JSON value (white space around it allowed); otherwise
// "Invalid {description}: {reader's message}". Builds no tree, so it costs no more memory than
// the text.
Status validate_json_text(std::string_view text, std::string_view description);

// The value tree of `text`, or the reader's message ("expected value at line 1 column 1").
// Integer literals that fit 64 bits become integers (unsigned when not negative), every other
// number a double; a repeated key keeps its last value.
Result<nlohmann::json> parse_json_document(std::string_view text);

// One value at the reader's cursor into `out`, by the same rules; false with the reader's
// failure set. For readers that walk a large document and keep only some of its values.
bool read_json_value(JsonTextReader& in, nlohmann::json& out);

}  // namespace qm
