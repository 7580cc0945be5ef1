#include "platform/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qm {

std::filesystem::path application_data_dir() {
  std::filesystem::path base;
  // The XDG rules: a relative path in the variable is invalid and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(kAppIdentifier);
}

}  // namespace qm
