/*
 * Fills the context the desktop shell starts from: identity and version, window settings and a
 * drawn icon, then the embedded page with the content policy computed from it. An unreadable
 * version or a missing entry page ends the build with false and an error text, leaving the context
 * partly filled.
 */
#include "shell/app_config.h"

#include <algorithm>
#include <charconv>

#include "commands/page_call.h"
#include "platform/app_paths.h"

namespace qm::shell {
namespace {

// Accepts exactly three numbers joined by dots: "1.2.3" gives 1, 2 and 3, while "1.2" and
// "1.2.3-beta" fail. Parts read before a failure have already been written to the outputs.
bool parse_semver(std::string_view text, int& major, int& minor, int& patch) {
  int* parts[] = {&major, &minor, &patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return false;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end;
}

// Draws the window icon: a blue rounded square with a white quill stroke.
void draw_window_icon(std::array<uint8_t, 32 * 32 * 4>& pixels) {
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>((y * 32 + x) * 4)];
      // Distance past the straight part of the edge, zero for x from 7 to 24. Pixel (0, 0) gives
      // 49 + 49 = 98, over 49, and stays transparent; (0, 7) gives 49 and is inside.
      const int cx = x < 7 ? 7 - x : (x > 24 ? x - 24 : 0);
      const int cy = y < 7 ? 7 - y : (y > 24 ? y - 24 : 0);
      const bool inside = cx * cx + cy * cy <= 49;
      const int diagonal = (x - 9) + (y - 23);  // the stroke runs from lower left to upper right
      // The upper bound widens the stroke to the left: 1 at x = 24, but 1 + 15 / 5 = 4 at x = 9.
      const bool stroke = inside && x >= 9 && x <= 24 && y >= 8 && y <= 23 && diagonal >= -1 &&
                          diagonal <= 1 + (24 - x) / 5;
      const uint8_t rgba[4] = {
          static_cast<uint8_t>(stroke ? 255 : 37), static_cast<uint8_t>(stroke ? 255 : 99),
          static_cast<uint8_t>(stroke ? 255 : 235), static_cast<uint8_t>(inside ? 255 : 0)};
      std::copy(rgba, rgba + 4, p);
    }
  }
}

}  // namespace

bool build_app_context(AppContext& out, std::string& error) {
  out.package_name = std::string(kAppName);
  out.version = std::string(kAppVersion);
  if (!parse_semver(out.version, out.version_major, out.version_minor, out.version_patch)) {
    error = "version is not a semantic version";
    return false;
  }
  out.description = "A local-first desktop workbench that keeps durable memory for AI assistants.";
  out.identifier = std::string(kAppIdentifier);
  out.window = WindowConfig{};
  draw_window_icon(out.window_icon);
  // Only a pointer is kept, so the file set must outlive the context.
  out.web_files = &embedded_web_files();
  if (!load_web_file(*out.web_files, "/index.html")) {
    error = "the embedded page has no entry file";
    return false;
  }
  out.content_security_policy = content_security_policy(*out.web_files);
  out.allowed_plugin_command = std::string(kDialogOpenCommand);
  return true;
}

}  // namespace qm::shell
