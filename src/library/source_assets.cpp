/*
 * Copies the images and videos of an export's zip into the capsule's media folder under names made
 * from their hash, lists the recorded rows, and turns a stored file back into a data URL. An
 * import picks candidates by entry name, settles the type by the bytes first and the name second,
 * writes the file and then inserts its row. Files written where nothing was are gathered in
 * NewMediaFiles, whose destructor deletes them unless keep() came first, so the importer has to
 * call keep() once its transaction is committed. Reading goes the other way: row, check of the
 * path against the media folder, size limit, base64.
 */
#include "library/source_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <openssl/evp.h>

#include "capsule/capsule_paths.h"
#include "library/export_reader.h"
#include "library/library_text.h"
#include "library/zip_archive.h"
#include "platform/file_io.h"
#include "platform/hashing.h"
#include "platform/utf8.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

struct NameType {
  std::string_view ending;
  std::string_view mime_type;
};
// Compared with the end of the lowercased name. "/content" is a path ending rather than an
// extension: its general type makes the entry a candidate, but the import then takes it only if
// its bytes show a media type.
constexpr NameType kNameTypes[] = {
    {".png", "image/png"},        {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},      {".webp", "image/webp"},
    {".gif", "image/gif"},        {".bmp", "image/bmp"},
    {".svg", "image/svg+xml"},    {"/content", "application/octet-stream"},
    {".mp4", "video/mp4"},        {".m4v", "video/mp4"},
    {".webm", "video/webm"},      {".mov", "video/quicktime"},
    {".ogv", "video/ogg"},        {".ogg", "video/ogg"},
    {".mkv", "video/x-matroska"}, {".avi", "video/x-msvideo"},
};

// Asked only when the entry's own name gives no usable extension. A type absent here gets "bin".
constexpr std::pair<std::string_view, std::string_view> kTypeExtensions[] = {
    {"image/png", "png"},       {"image/jpeg", "jpg"},      {"image/gif", "gif"},
    {"image/webp", "webp"},     {"image/bmp", "bmp"},       {"image/svg+xml", "svg"},
    {"video/mp4", "mp4"},       {"video/webm", "webm"},     {"video/ogg", "ogv"},
    {"video/quicktime", "mov"}, {"video/x-msvideo", "avi"}, {"video/x-matroska", "mkv"},
};

std::string fs_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The last path component of an entry name; none for a name ending in "/" or not UTF-8.
std::optional<std::string> entry_file_name(const std::string& entry_name) {
  const auto slash = entry_name.rfind('/');
  std::string name = slash == std::string::npos ? entry_name : entry_name.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !utf8_check(name).valid) return std::nullopt;
  return name;
}

// Keeps a stored file that is a regular file of the entry's size; anything else at that name
// (nothing, a truncated or planted file, a link) is replaced by a fresh copy written under a
// temporary name and renamed into place. A file written where nothing was goes into `new_files`;
// a replaced one may be named by an earlier import's row and stays.
Status store_media_file(const std::filesystem::path& stored_path, std::string_view content,
                        NewMediaFiles& new_files) {
  struct stat info {};
  // lstat looks at the name itself, so a link shows up as a link and fails the S_ISREG test
  // instead of being judged by its target.
  const bool present = ::lstat(stored_path.c_str(), &info) == 0;
  if (present && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) == content.size()) {
    return {};
  }
  if (auto written = write_file_replacing(stored_path, content); !written) return written;
  if (!present) new_files.add(stored_path);
  return {};
}

// Expects the name already lowercased. An "asset-server" name passes without a known ending,
// because the import looks at the bytes before it takes the entry.
bool is_media_candidate(const std::string& lower_name) {
  return mime_type_for_extension(lower_name) ||
         lower_name.find("asset-server") != std::string::npos;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, and one more for the NUL that
  // EVP_EncodeBlock writes: 4 bytes need 4 * ((4 + 2) / 3) + 1 = 9. The returned length, here 8,
  // leaves the NUL out, so the resize drops it. The cast to int holds because read_asset_file
  // hands over at most 256 MiB.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Whether `path` lies inside `folder`, both already made absolute and free of links.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole path components, so "/a/media2/x" does not count as inside "/a/media". All of
  // the folder's components must match and the path must go on after them; the folder itself is
  // therefore not inside.
  const auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end() && mismatch.second != path.end();
}

Result<std::string> read_asset_file(const std::filesystem::path& db_path,
                                    const std::string& stored_path) {
  constexpr std::string_view kPrefix = "Failed to read asset file: ";
  std::error_code ec;
  // Both paths are resolved before they are compared, so a stored path with ".." or a link in it
  // is judged by where it leads and not by how it is spelled.
  const std::filesystem::path folder =
      std::filesystem::weakly_canonical(std::filesystem::absolute(capsule_media_path(db_path)), ec);
  const std::filesystem::path file =
      std::filesystem::weakly_canonical(std::filesystem::absolute(stored_path), ec);
  if (ec || !lies_inside(file, folder)) {
    return fail(std::string(kPrefix) + "the stored path is not inside the capsule's media folder");
  }
  // The path was resolved above, so its last component should no longer be a link; O_NOFOLLOW
  // makes the open fail if one has taken that place since.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::string(kPrefix) + os_error_text(errno));
  // Closes the descriptor on each return below, errors included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor and not the path, so type and size belong to the very file that is
  // read below.
  if (::fstat(fd, &info) != 0) return fail(std::string(kPrefix) + os_error_text(errno));
  if (!S_ISREG(info.st_mode)) {
    return fail(std::string(kPrefix) + "the stored path is not a regular file");
  }
  // Tested before the buffer is sized, so a file over the limit costs no memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxDataUrlFileBytes) {
    return fail(std::string(kPrefix) + "the file holds " + std::to_string(info.st_size) +
                " bytes, more than the 256 MiB a preview may show");
  }
  std::string content;
  content.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  // read may deliver less than was asked for, so each round goes on at `filled`, and a call
  // interrupted by a signal is repeated. A file that has shrunk since fstat ends the loop early
  // and the content is cut to what arrived; bytes added since are not read.
  while (filled < content.size()) {
    const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(kPrefix) + os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

}  // namespace

NewMediaFiles::~NewMediaFiles() {
  for (const std::filesystem::path& path : paths_) {
    std::error_code ignored;
    // The form with an error code does not throw on a file system error, which matters in a
    // destructor; one file that cannot be removed does not keep the rest from being tried.
    std::filesystem::remove(path, ignored);
  }
}

std::optional<std::string> mime_type_for_extension(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const NameType& type : kNameTypes) {
    if (std::string_view(lower).ends_with(type.ending)) return std::string(type.mime_type);
  }
  return std::nullopt;
}

std::optional<std::string> mime_type_from_content(std::string_view bytes) {
  // The size is tested first, so empty or short input matches no pattern and substr is not called
  // past the end.
  const auto starts = [&](std::size_t at, std::string_view pattern) {
    return bytes.size() >= at + pattern.size() && bytes.substr(at, pattern.size()) == pattern;
  };
  using namespace std::string_view_literals;
  if (starts(0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts(0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts(0, "GIF87a"sv) || starts(0, "GIF89a"sv)) return "image/gif";
  // Other formats, such as WAV and AVI, also begin with RIFF, so the form name at offset 8 has to
  // match too. Bytes 4 to 7 hold a length and are not compared.
  if (bytes.size() >= 13 && starts(0, "RIFF"sv) && starts(8, "WEBP"sv)) return "image/webp";
  // The box name comes after a four-byte box size, hence offset 4; the brand that follows it is
  // not looked at.
  if (bytes.size() >= 13 && starts(4, "ftyp"sv)) return "video/mp4";
  if (starts(0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (starts(0, "OggS"sv)) return "video/ogg";
  return std::nullopt;
}

std::string extension_for_mime_type(std::string_view mime_type) {
  for (const auto& [type, extension] : kTypeExtensions) {
    if (type == mime_type) return std::string(extension);
  }
  return "bin";
}

Result<std::int64_t> import_media_assets(const sql::Connection& db,
                                         const std::filesystem::path& db_path,
                                         std::string_view provider,
                                         const std::filesystem::path& media_source,
                                         NewMediaFiles& new_files, const ImportWatch& watch) {
  // A source that is not a zip archive has no entries to take; that counts as zero and is no
  // error.
  if (!is_zip_path(media_source)) return std::int64_t{0};
  auto archive = ZipArchive::open(media_source);
  if (!archive) return archive.failure();
  std::string source_export = media_source.filename().string();
  if (source_export.empty() || !utf8_check(source_export).valid) {
    source_export = media_source.string();
  }
  const std::filesystem::path folder = capsule_media_path(db_path);
  // Prepared once and bound anew for each entry. With OR IGNORE, a row that would break a
  // uniqueness rule of the table is left out and the import goes on.
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO source_assets (source_provider, source_export, source_path, "
      "file_name, mime_type, sha256, size_bytes, stored_path) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return insert.failure();
  // Gathered before the loop so that progress has a fixed total. The pointers lead into the
  // archive's entry list, so the archive has to stay open and unchanged until the loop is done.
  std::vector<const ZipEntry*> candidates;
  for (const ZipEntry& entry : archive->entries()) {
    if (is_media_candidate(ascii_lower(entry.name))) candidates.push_back(&entry);
  }
  const auto total = static_cast<std::int64_t>(candidates.size());
  std::int64_t count = 0;
  std::int64_t looked_at = 0;
  for (const ZipEntry* candidate : candidates) {
    // Asked between entries, so an entry under way is finished first. Files stored up to here stay
    // listed in new_files for the caller to drop.
    if (watch.cancelled()) return fail(std::string(kImportCancelled));
    // A file may be large: each one is news.
    watch.report("media", looked_at++, total);
    const ZipEntry& entry = *candidate;
    const std::string lower = ascii_lower(entry.name);
    // An entry that cannot be read ends the whole import; it is not passed over.
    auto content = archive->read(entry, kMaxMediaEntryBytes);
    if (!content) return content.failure();
    // The bytes win over the name: a PNG called photo.jpg is recorded as image/png, while its
    // stored file keeps the extension jpg.
    std::optional<std::string> mime_type = mime_type_from_content(*content);
    if (!mime_type) {
      auto by_name = mime_type_for_extension(lower);
      // Formats without a test on their bytes, such as BMP and SVG, get in by name alone. Empty
      // entries and those with only the general type are passed over and not counted.
      if (!by_name || content->empty() ||
          !(by_name->starts_with("image/") || by_name->starts_with("video/"))) {
        continue;
      }
      mime_type = std::move(by_name);
    }
    const std::string sha256 = sha256_hex(*content);
    const std::optional<std::string> own_name = entry_file_name(entry.name);
    // An entry whose name gives no usable last component is still taken: it is recorded as
    // "asset", and its extension comes from the media type.
    const std::string file_name = own_name.value_or("asset");
    std::string extension;
    if (own_name) {
      const auto dot = own_name->rfind('.');
      if (dot != std::string::npos) {
        // "clip.MP4" gives mp4. More than five bytes after the last dot are not taken as an
        // extension: "photo.original" with PNG content is stored as png.
        const std::string candidate = own_name->substr(dot + 1);
        if (!candidate.empty() && candidate.size() <= 5) extension = ascii_lower(candidate);
      }
    }
    if (extension.empty()) extension = extension_for_mime_type(*mime_type);
    std::error_code ec;
    // Made only when there is something to store, so an archive without media creates no folder. A
    // folder that exists already is no error.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fs_error_text(ec));
    // The hash makes the name depend on the content, so the same bytes with the same extension
    // lead to the same path, where store_media_file finds the earlier copy.
    const std::filesystem::path stored_path = folder / (sha256 + "." + extension);
    // The file comes before its row, so no row is inserted for a file that could not be written.
    // If the insert fails afterwards, new_files already holds a newly added file.
    if (auto stored = store_media_file(stored_path, *content, new_files); !stored) {
      return stored.failure();
    }
    const std::vector<sql::Param> params = {std::string(provider),
                                            source_export,
                                            entry.name,
                                            file_name,
                                            *mime_type,
                                            sha256,
                                            static_cast<std::int64_t>(content->size()),
                                            stored_path.string()};
    if (auto bound = insert->bind_all(params); !bound) return bound.failure();
    if (auto ran = insert->run(); !ran) return ran.failure();
    ++count;
  }
  // In the loop each report gives the number of entries before the current one, so three
  // candidates end at 2 of 3. This call closes with 3 of 3, also when some were passed over.
  watch.report("media", total, total);
  return count;
}

Result<std::vector<SourceAsset>> list_source_assets(const sql::Connection& db,
                                                    const std::optional<std::string>& provider,
                                                    const std::optional<std::int64_t>& limit,
                                                    const std::optional<std::int64_t>& offset) {
  const std::int64_t effective_limit = limit ? std::clamp<std::int64_t>(*limit, 1, 1000) : 200;
  const std::int64_t effective_offset = offset && *offset > 0 ? *offset : 0;
  std::string text =
      "SELECT id, source_provider, source_export, source_path, file_name, mime_type, sha256, "
      "size_bytes, stored_path, linked_thread_id, linked_message_id, created_at FROM source_assets";
  // The placeholders carry no numbers, so values have to be added in the order the text names
  // them: the provider if there is one, then limit, then offset.
  std::vector<sql::Param> params;
  if (provider && !trim_unicode(*provider).empty()) {
    text += " WHERE source_provider = ?";
    params.emplace_back(*provider);
  }
  // The id settles the order of rows with equal created_at, so that pages fetched by offset do not
  // shuffle them.
  text += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
  params.emplace_back(effective_limit);
  params.emplace_back(effective_offset);
  auto st = db.prepare(text);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<SourceAsset>);
}

Result<std::string> get_source_asset_data_url(const OpenCapsule& capsule, std::int64_t asset_id) {
  struct Stored {
    std::string mime_type;
    std::string stored_path;
  };
  auto st = capsule.db().prepare("SELECT mime_type, stored_path FROM source_assets WHERE id = ?1");
  if (!st) return fail("Asset not found: " + st.error());
  auto row = sql::query_single_row(*st, {asset_id}, [](sqlite3_stmt* s) -> Result<Stored> {
    auto mime_type = sql::column_text(s, 0);
    if (!mime_type) return mime_type.failure();
    auto stored_path = sql::column_text(s, 1);
    if (!stored_path) return stored_path.failure();
    return Stored{std::move(*mime_type), std::move(*stored_path)};
  });
  if (!row) return fail("Asset not found: " + row.error());
  // The path comes from a row, so it is checked against this capsule's own media folder before
  // anything is opened.
  auto content = read_asset_file(capsule.db_path, row->stored_path);
  if (!content) return content.failure();
  return "data:" + row->mime_type + ";base64," + base64(*content);
}

}  // namespace qm
