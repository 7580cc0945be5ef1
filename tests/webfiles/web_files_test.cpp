/*
 * Checks how request paths become served pages, using small in-memory tables of brotli-compressed
 * files. The fixture compresses each body, pairs it with its path and original length, sorts the
 * entries and exposes them as a table, which the tests pass to the lookup, serving and policy
 * functions. A separate table with unreadable bytes covers failure. When QM_HAVE_WEB_TABLE is
 * defined, the last test walks the real embedded table and compares its files with their recorded
 * sizes and script hashes.
 */
#include "webfiles/web_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace qm {
namespace {

std::string compress(const std::string& data) {
  // Brotli uses size both ways: it goes in as the buffer's capacity and comes back as the number
  // of bytes written, which is why the buffer is cut to it afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table shaped like the page build: entry page, a module, a style sheet, an image, and a
// folder with its own index page.
struct FixtureTable {
  std::vector<std::pair<std::string, std::string>> contents;
  std::vector<std::string> blobs;
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
  WebFileTable table;

  FixtureTable() {
    contents = {
        {"/assets/index-Ab_12-cd.js", "console.log(1);"},
        {"/assets/index-Zx9_ab-1.css", "body{}"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/guide.html", "<p>guide</p>"},
        {"/index.html", "<!doctype html><div id=\"root\"></div>"},
        {"/quillmark.svg", "<svg/>"},
        {"/a b.js", "spaced"},
    };
    // All blobs are finished before any entry is made from them, so a growing vector cannot move a
    // string that an entry may refer to.
    for (const auto& [path, body] : contents) blobs.push_back(compress(body));
    for (size_t i = 0; i < contents.size(); ++i) {
      // The third value is the length before compression, not the blob's length.
      files.push_back({contents[i].first, blobs[i], contents[i].second.size()});
    }
    // Sorting follows the pairing by index, so each blob moves with its path. "/a b.js", listed
    // last, comes first because a space sorts before the letters.
    std::sort(files.begin(), files.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
    // The table is set last, once files has its final size and order.
    table = {files, hashes};
  }
};

TEST(WebFiles, RequestPathsResolveByTheFallbackOrder) {
  FixtureTable fixture;
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-Ab_12-cd.js", "/assets/index-Ab_12-cd.js"},
      {"/assets/index-Ab_12-cd.js/", "/assets/index-Ab_12-cd.js"},  // one trailing slash removed
      {"/guide", "/guide.html"},                                    // path + ".html"
      {"/docs", "/docs/index.html"},                                // path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/a%20b.js", "/a b.js"},                      // percent-decoded
      {"/library/thread/42", "/index.html"},         // client route
      {"/assets/index-OLDHASH1.js", "/index.html"},  // stale module name
      {"/index.html?x=1", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = serve_web_request(fixture.table, c.request);
    ASSERT_TRUE(served) << c.request;
    // The key is the path of the stored file rather than the request, so it shows which fallback
    // step matched.
    EXPECT_EQ(served->key, c.served) << c.request;
  }
}

TEST(WebFiles, ContentTypesAndPolicyOnlyOnHtml) {
  FixtureTable fixture;
  struct Case {
    const char* request;
    const char* type;
    bool policy;
  };
  // Type and policy follow the file that is served, not the request: "/missing/route" falls back
  // to the entry page and so counts as HTML.
  const Case cases[] = {
      {"/", "text/html", true},
      {"/missing/route", "text/html", true},
      {"/assets/index-Ab_12-cd.js", "text/javascript", false},
      {"/assets/index-Zx9_ab-1.css", "text/css", false},
      {"/quillmark.svg", "image/svg+xml", false},
  };
  for (const auto& c : cases) {
    auto served = serve_web_request(fixture.table, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    EXPECT_EQ(served->content_security_policy.has_value(), c.policy) << c.request;
  }
  // The body comes back decompressed, equal to the text given to the fixture.
  EXPECT_EQ(serve_web_request(fixture.table, "/quillmark.svg")->body, "<svg/>");
}

TEST(WebFiles, PolicyAddsScriptHashesToScriptSrcOnly) {
  FixtureTable fixture;
  const std::string policy = content_security_policy(fixture.table);
  // The expected text runs across the boundary into style-src, which proves that the hashes come
  // after 'self', in table order, and end with script-src.
  EXPECT_NE(policy.find(
                "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' 'unsafe-inline'"),
            std::string::npos)
      << policy;
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
  // Ten directives, joined by "; ", with no trailing semicolon.
  const std::string base(base_content_security_policy());
  EXPECT_EQ(std::count(base.begin(), base.end(), ';'), 9);
  EXPECT_FALSE(base.ends_with(";"));
  for (const char* directive :
       {"default-src 'self'", "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'",
        "connect-src 'self' http://localhost:* http://127.0.0.1:* https://api.openai.com "
        "https://api.anthropic.com https://api.x.ai"}) {
    EXPECT_NE(base.find(directive), std::string::npos) << directive;
  }
}

TEST(WebFiles, CorruptOrMissingFilesAnswerNothing) {
  const std::string garbage = "not brotli at all";
  // The entry exists but its bytes do not decompress. Since "/" resolves to this same page,
  // serving has no other file to fall back on and must return nothing.
  const EmbeddedFile files[] = {{"/index.html", garbage, 10}};
  const WebFileTable table{files, {}};
  EXPECT_FALSE(load_web_file(table, "/index.html"));
  EXPECT_FALSE(serve_web_request(table, "/"));
  // This path has no entry at all, and a direct load must report that as an empty result too.
  EXPECT_FALSE(load_web_file(table, "/nope.js"));
}

#ifdef QM_HAVE_WEB_TABLE
TEST(WebFiles, TheEmbeddedPageIsComplete) {
  const WebFileTable& table = embedded_web_files();
  auto index = load_web_file(table, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index->find("lang=\"en\""), std::string::npos);
  // The policy lets scripts run from 'self' or by a listed hash, so an inline script without such
  // a hash would be blocked in the page.
  EXPECT_EQ(index->find("<script>"), std::string::npos) << "no inline script";
  size_t modules = 0;
  for (const auto& f : table.files) {
    EXPECT_TRUE(f.path.starts_with("/"));
    auto body = load_web_file(table, f.path);
    ASSERT_TRUE(body) << f.path;
    // Decompressing every entry and comparing its length with the recorded one ties the size field
    // to the real content.
    EXPECT_EQ(body->size(), f.original_size) << f.path;
    if (f.path.ends_with(".js")) ++modules;
  }
  // The table must carry one hash for each .js file, so this waits until the loop has counted
  // them.
  EXPECT_EQ(table.script_hashes.size(), modules);
  // A SHA-256 digest is 32 bytes, which base64 writes as 43 characters and one "=". With "sha256-"
  // (7) and the two quotes that makes 7 + 44 + 2 = 53.
  const std::regex source("'sha256-[A-Za-z0-9+/]{43}='");
  for (auto h : table.script_hashes) {
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(std::regex_match(std::string(h), source)) << h;
  }
}
#endif

}  // namespace
}  // namespace qm
