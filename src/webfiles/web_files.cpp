/*
 * Answers requests from a table of Brotli-compressed files held in memory. A request path is cut
 * and decoded, then turned into candidate keys; the first key the binary search finds is
 * decompressed, given a content type by its suffix and, for HTML, a policy. Nothing is cached: the
 * body and the policy are built anew for each request. The lookup relies on the table being sorted
 * bytewise by path.
 */
#include "webfiles/web_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace qm {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; "
    "font-src 'self' data:; "
    "connect-src 'self' http://localhost:* http://127.0.0.1:* https://api.openai.com "
    "https://api.anthropic.com https://api.x.ai; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "frame-ancestors 'none'";

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::array<uint8_t, 4096> buffer;
  size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Feed at most 4 KiB of input at a time.
    const size_t chunk = std::min<size_t>(4096, compressed.size() - offset);
    size_t available_in = chunk;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data()) + offset;
    // A 4 KiB chunk can expand far beyond the buffer, so this drains output until the decoder has
    // no more waiting: 10000 bytes take at least three rounds.
    do {
      size_t available_out = buffer.size();
      uint8_t* next_out = buffer.data();
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // `available_in` now counts the bytes left unread, so only consumed input moves the offset.
    offset += chunk - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Here the decoder wants more input and none is left; empty data also ends here, with 0 >= 0.
    if (offset >= compressed.size()) return std::nullopt;  // truncated stream
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a malformed escape is kept as written.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Both digits must exist, so a trailing "%2" stays as text. "%2F" gives 2 * 16 + 15 = 47, a
    // slash. Decoded output is not scanned again: "%2541" becomes "%41".
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const EmbeddedFile* find_file(const WebFileTable& table, std::string_view key) {
  // Finds the first path not less than the key, which may be a different file, hence the equality
  // test.
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  if (it == table.files.end() || it->path != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> load_web_file(const WebFileTable& table, std::string_view key) {
  const EmbeddedFile* file = find_file(table, key);
  if (!file) return std::nullopt;
  return brotli_decompress(file->compressed);
}

std::string_view base_content_security_policy() {
  return kPolicy;
}

std::string content_security_policy(const WebFileTable& table) {
  std::string policy(kPolicy);
  std::string hashes;
  for (auto h : table.script_hashes) {
    hashes += ' ';
    hashes += h;
  }
  // The hashes go right after this text, at offset 20 + 17 = 37, before the semicolon. Rewording
  // script-src in `kPolicy` must change this too: a failed search would wrap around and insert at
  // 16.
  const std::string directive = "script-src 'self'";
  policy.insert(policy.find(directive) + directive.size(), hashes);
  return policy;
}

// For example "/docs/?x=1" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html" and
// "/index.html", in that order.
std::optional<ServedFile> serve_web_request(const WebFileTable& table,
                                            std::string_view request_path) {
  // Query and fragment are not part of the file's path.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Decoding comes after the query is cut, so an escaped "%3F" stays part of the name.
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  // Needed a second time for paths such as "%2F", which are only a slash once decoded.
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedFile* file = find_file(table, key);
    if (!file) continue;
    // A damaged file ends the search; later candidates are not tried in its place.
    auto body = brotli_decompress(file->compressed);
    if (!body) {
      std::fprintf(stderr, "web file %s is corrupt\n", key.c_str());
      return std::nullopt;
    }
    ServedFile served{key, std::string(content_type_for(key)), std::move(*body), std::nullopt};
    if (key.ends_with(".html")) served.content_security_policy = content_security_policy(table);
    return served;
  }
  // Reached only when the table lacks "/index.html" too.
  return std::nullopt;
}

}  // namespace qm
