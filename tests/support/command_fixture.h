#pragma once
// A page call as the bridge makes it, against a fresh application data folder of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/page_call.h"
#include "knowledge/index_worker.h"
#include "support/temp_dir.h"

namespace qm {

class CommandFixture {
 public:
  CommandFixture() : ctx_{AppHandle{dir_.path()}, state_} {}

  // Routes one call as the bridge does; a dialog is never expected here.
  CommandReply call(std::string name, nlohmann::json payload = nlohmann::json::object()) {
    Invoke invoke;
    invoke.name = std::move(name);
    invoke.payload = std::move(payload);
    return route_page_call(ctx_, std::move(invoke), no_dialog);
  }

  // The same from the argument object's JSON text, as a transport receives it.
  CommandReply call_text(std::string name, std::string_view args_json) {
    return route_page_call_text(ctx_, std::move(name), args_json, no_dialog);
  }

  CommandReply call_with_bytes(std::string name) {
    Invoke invoke;
    invoke.name = std::move(name);
    invoke.bytes_payload = true;
    return route_page_call(ctx_, std::move(invoke), no_dialog);
  }

  // Waits until the open capsule's index worker has applied every committed change; false when
  // it did not within `most` (or no capsule is open).
  bool wait_for_index(std::chrono::seconds most = std::chrono::seconds(60)) {
    std::shared_ptr<CapsuleFollower> follower;
    {
      std::lock_guard lock(state_.mutex);
      follower = state_.capsule.index_follower;
    }
    auto* worker = dynamic_cast<IndexWorker*>(follower.get());
    return worker != nullptr && worker->wait_until_caught_up(most);
  }

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  ManagedState& state() { return state_; }
  CommandContext& context() { return ctx_; }

 private:
  static CommandReply no_dialog(const DialogOptions&) {
    ADD_FAILURE() << "no command of this program opens a dialog";
    return CommandReply::error("no dialog");
  }

  testing::TempDir dir_;
  ManagedState state_;
  CommandContext ctx_;
};

}  // namespace qm
