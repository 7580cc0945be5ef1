#include "capsule/capsule_paths.h"

#include <vector>

#include "platform/file_io.h"

namespace qm {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The file name without its extension; a name whose only period leads has none.
std::string file_stem(const std::filesystem::path& db_path) {
  const std::string name = db_path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::filesystem::path sibling(const std::filesystem::path& db_path, std::string_view suffix) {
  return db_path.parent_path() / (file_stem(db_path) + std::string(suffix));
}

// The last extension, without its period; none when the only period leads.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_reserved_name(std::string_view name) {
  if (name == "config" || name == "webview") return true;
  if (name.starts_with(kTemporaryPrefix)) return true;
  const std::string_view extension = extension_of(name);
  return extension == "idx" || extension == "assets" || name.ends_with(".meta.json");
}

}  // namespace

Result<std::string> capsule_file_name(std::string_view logical_path) {
  const auto refused = [] { return fail(std::string(kCapsulePathRuleText)); };
  // A drive prefix, or a root (which also begins every UNC or device prefix).
  if (logical_path.size() >= 2 && is_ascii_letter(logical_path[0]) && logical_path[1] == ':') {
    return refused();
  }
  if (!logical_path.empty() && is_separator(logical_path[0])) return refused();

  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= logical_path.size()) {
    std::size_t end = start;
    while (end < logical_path.size() && !is_separator(logical_path[end])) ++end;
    const std::string_view part = logical_path.substr(start, end - start);
    // A lone period counts only as the first component; empty parts never count.
    if (!part.empty() && !(part == "." && !components.empty())) components.push_back(part);
    start = end + 1;
  }
  if (components.size() != 1) return refused();
  const std::string_view name = components.front();
  // A NUL byte would cut the name short wherever it reaches the C library.
  if (name == "." || name == ".." || name.find('\0') != std::string_view::npos) return refused();
  if (is_reserved_name(name)) return fail(std::string(kCapsuleReservedNameText));
  return std::string(name);
}

Result<std::filesystem::path> ensure_app_data_dir(const AppHandle& app) {
  if (app.data_dir.empty()) return fail("Failed to resolve app data directory: unknown path");
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return app.data_dir;
}

Result<std::filesystem::path> resolve_capsule_path(const AppHandle& app,
                                                   std::string_view logical_path) {
  auto name = capsule_file_name(logical_path);
  if (!name) return name.failure();
  auto dir = ensure_app_data_dir(app);
  if (!dir) return dir.failure();
  return *dir / *name;
}

std::filesystem::path capsule_meta_path(const std::filesystem::path& db_path) {
  return sibling(db_path, ".meta.json");
}

std::filesystem::path capsule_index_path(const std::filesystem::path& db_path) {
  return sibling(db_path, ".idx");
}

std::filesystem::path capsule_media_path(const std::filesystem::path& db_path) {
  return sibling(db_path, ".assets");
}

std::filesystem::path capsule_index_building_path(const std::filesystem::path& db_path) {
  return sibling(db_path, ".idx.building");
}

}  // namespace qm
