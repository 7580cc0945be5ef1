#include "memory/memory_api_response.h"

#include "memory/memory_json.h"

namespace qm::memory_api {

Response http_response(std::string_view status, const nlohmann::json& value) {
  std::string body;
  try {
    body = pretty_json_text(value);
  } catch (...) {
    body = "{}";
  }
  auto response = std::make_shared<std::string>();
  response->reserve(body.size() + 112);
  *response += "HTTP/1.1 ";
  *response += status;
  *response += "\r\nContent-Type: application/json\r\nContent-Length: ";
  *response += std::to_string(body.size());
  *response += "\r\nConnection: close\r\n\r\n";
  *response += body;
  return response;
}

Response error_response(std::string_view status, std::string text) {
  return http_response(status, nlohmann::json{{"error", std::move(text)}});
}

Response failure_response(std::string text) {
  return error_response(text == "not found" ? "404 Not Found" : "500 Internal Server Error",
                        std::move(text));
}

// Never destroyed: a server thread may still answer while the program's statics go away.
const Response& not_found_response() {
  static const Response& response = *new Response(error_response("404 Not Found", "not found"));
  return response;
}

const Response& forbidden_host_response() {
  static const Response& response =
      *new Response(error_response("403 Forbidden", "forbidden host"));
  return response;
}

bool is_success(const Response& response) {
  return response->starts_with("HTTP/1.1 200 ");
}

}  // namespace qm::memory_api
