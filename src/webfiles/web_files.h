#pragma once
// The page's files, carried inside the program Brotli-compressed, and how a request is served.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-AbCd1234.js", ...
  std::string_view compressed;
  size_t original_size;
};

struct WebFileTable {
  std::span<const EmbeddedFile> files;              // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" by file name, case-insensitive
};

// The table generated from the page build at build time.
const WebFileTable& embedded_web_files();

// Finds a file by its exact key and decompresses it; nothing when absent or corrupt.
std::optional<std::string> load_web_file(const WebFileTable& table, std::string_view key);

struct ServedFile {
  std::string key;           // the table key that was served
  std::string content_type;  // "text/html", "text/javascript", "text/css", "image/svg+xml"
  std::string body;
  std::optional<std::string> content_security_policy;  // only for ".html"
};

// Serves one request path: one trailing "/" removed, percent-decoded, empty means "index.html",
// then the path, path + ".html", path + "/index.html" and finally "index.html".
std::optional<ServedFile> serve_web_request(const WebFileTable& table,
                                            std::string_view request_path);

// The page's policy with the script hash sources added to script-src.
std::string content_security_policy(const WebFileTable& table);

// The policy as configured, before hashes are added.
std::string_view base_content_security_policy();

}  // namespace qm
