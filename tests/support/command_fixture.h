#pragma once
// A page call as the bridge makes it, against a fresh application data folder of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/page_call.h"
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
