#pragma once
// The memory API's answers as they go on the wire: a whole HTTP/1.1 response with a pretty JSON
// body, made once and shared between the kept answers and the connections sending them.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::memory_api {

using Response = std::shared_ptr<const std::string>;

// `status` is the status line's code and reason, e.g. "200 OK".
Response http_response(std::string_view status, const nlohmann::json& value);
// {"error": text}.
Response error_response(std::string_view status, std::string text);
// A route whose work failed; a failure that reads exactly "not found" is answered as such.
Response failure_response(std::string text);
const Response& not_found_response();
const Response& forbidden_host_response();

bool is_success(const Response& response);

}  // namespace qm::memory_api
