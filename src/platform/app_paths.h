#pragma once
// The application's identity and where it keeps its data.

#include <filesystem>
#include <string_view>

namespace qm {

inline constexpr std::string_view kAppIdentifier = "com.quillmark.desktop";
inline constexpr std::string_view kAppName = "quillmark";
inline constexpr std::string_view kAppVersion = "0.1.0";

// The user data folder joined with the identifier: $XDG_DATA_HOME when set, else
// $HOME/.local/share (the same rule as GLib's user data directory). A relative $XDG_DATA_HOME
// is ignored, as the XDG rules say.
std::filesystem::path application_data_dir();

}  // namespace qm
