#include "shell/app_config.h"

#include <charconv>

#include "commands/page_call.h"
#include "platform/app_paths.h"

namespace qm::shell {
namespace {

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
