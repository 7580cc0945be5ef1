#pragma once
// Serves the embedded page under app://localhost/.

#include <webkit2/webkit2.h>

#include "shell/app_config.h"

namespace qm::shell {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kEntryUri = "app://localhost/";

void register_app_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace qm::shell
