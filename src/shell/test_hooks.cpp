/*
 * Reads the dialog and download overrides from the environment and turns a waiting answer file
 * into the reply of one file dialog.
 */
#include "shell/test_hooks.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "commands/page_call.h"

namespace qm::shell {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An empty list passes; ["/a", 1] does not, because of its second item.
bool is_dialog_answer(const nlohmann::json& path) {
  if (path.is_null() || path.is_string()) return true;
  if (!path.is_array()) return false;
  for (const auto& p : path) {
    if (!p.is_string()) return false;
  }
  return true;
}

}  // namespace

TestHooks read_test_hooks() {
  return TestHooks{env_or_empty("QM_TEST_DIALOG_ANSWER"), env_or_empty("QM_TEST_DOWNLOAD_DIR")};
}

CommandReply take_dialog_answer(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return CommandReply::json("null");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  std::error_code ignored;
  // Removed before it is parsed, so a malformed answer is used up too and cannot reach the next
  // dialog.
  std::filesystem::remove(file, ignored);
  nlohmann::json value;
  std::string error;
  // The order matters: value["path"] on a non-const object would insert a missing key as null, and
  // null is a valid answer. With contains() first, {} is an error, not a cancelled dialog.
  if (!parse_outside_json(text, value, error) || !value.is_object() || !value.contains("path") ||
      !is_dialog_answer(value["path"])) {
    return CommandReply::error("The test dialog answer must be {\"path\": string, list or null}");
  }
  // The parser took only valid UTF-8, so this writer never meets a name it would throw on.
  return CommandReply::json(
      value["path"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qm::shell
