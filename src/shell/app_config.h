#pragma once
// The configuration the desktop program runs with, fixed when the program is built.

#include <array>
#include <cstdint>
#include <string>

#include "webfiles/web_files.h"

namespace qm::shell {

struct WindowConfig {
  std::string label = "main";
  std::string content = "index.html";
  std::string title = "Quillmark";  // the program's name as people write it
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool page_zoom = false;
};

struct AppContext {
  std::string package_name;
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string description;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;  // with the script hash sources
  const WebFileTable* web_files = nullptr;
  // The window icon: 32 x 32 pixels of 8-bit RGBA.
  std::array<uint8_t, 32 * 32 * 4> window_icon{};
  // The only framework command the page may call; every other "plugin:" call is refused.
  std::string allowed_plugin_command;
};

// Builds the configuration; false when it cannot be built (then `error` says why).
bool build_app_context(AppContext& out, std::string& error);

}  // namespace qm::shell
