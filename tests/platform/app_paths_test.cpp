/*
 * Checks how the application data directory follows the environment: an absolute XDG_DATA_HOME
 * becomes its base, while a relative, empty or unset one gives way to .local/share under HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/app_paths.h"

namespace qm {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because the setenv or unsetenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty old_ means the variable did not exist before, so it is removed; setting it to ""
    // would leave a different state behind.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ApplicationDataDir, XdgDataHomeOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* xdg;
    const char* expected;
  };
  for (const Case& c : {Case{"/data/xdg", "/data/xdg/com.quillmark.desktop"},
                        Case{"relative/xdg", "/home/someone/.local/share/com.quillmark.desktop"},
                        Case{"./xdg", "/home/someone/.local/share/com.quillmark.desktop"},
                        Case{"", "/home/someone/.local/share/com.quillmark.desktop"},
                        Case{nullptr, "/home/someone/.local/share/com.quillmark.desktop"}}) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(application_data_dir(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace qm
