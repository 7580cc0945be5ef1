/*
 * Finds a command's named argument in the call's JSON payload and words the rejection when it
 * cannot be had, so the typed readers only have to decode the value they are given.
 */
#include "commands/arguments.h"

namespace qm::args {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view error) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(error);
  return s;
}

Result<const nlohmann::json*> lookup(const Invoke& invoke, std::string_view key, bool required) {
  // Comes before the required test, so a bytes payload fails for an optional key too.
  if (invoke.bytes_payload) {
    std::string error = "command ";
    error.append(invoke.name).append(" expected a value for key ").append(key);
    error.append(" but the IPC call used a bytes payload");
    return fail(invalid_args_text(key, invoke.name, error));
  }
  // A payload that is not an object counts as having no keys.
  if (invoke.payload.is_object()) {
    const auto it = invoke.payload.find(key);
    // Points into invoke.payload, so it must not outlive the invoke.
    if (it != invoke.payload.end()) return &*it;
  }
  if (!required) return static_cast<const nlohmann::json*>(nullptr);
  std::string error = "command ";
  error.append(invoke.name).append(" missing required key ").append(key);
  return fail(invalid_args_text(key, invoke.name, error));
}

}  // namespace qm::args
