#pragma once
// One page command as it crosses the bridge, and its one answer.

#include <string>

#include <nlohmann/json.hpp>

#include "capsule/capsule_commands.h"
#include "capsule/runtime_state.h"

namespace qm {

struct Invoke {
  std::string name;
  // The page's argument object, parsed; keys sorted, a repeated key keeping its last value.
  nlohmann::json payload = nlohmann::json::object();
  // True when the caller sent raw bytes instead of a JSON object: no argument can be read then.
  bool bytes_payload = false;
};

// The answer to one call: either JSON text that resolves it, or an error text that rejects it.
struct CommandReply {
  bool ok = false;
  std::string text;

  static CommandReply json(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandReply error(std::string message) { return {false, std::move(message)}; }
};

struct CommandContext {
  AppHandle app;
  ManagedState& state;
  // Set only for a command on the long-work lane: the capsule it borrows in place of the shared
  // connection (a connection of its own, with the lane's stop flag).
  const OpenCapsule* own_capsule = nullptr;
};

}  // namespace qm
