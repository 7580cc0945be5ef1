#pragma once
// Imported media files: the images and videos of an export's zip archive, one stored copy per
// distinct content in the capsule's media folder ("<stem>.assets" beside the database), each
// recorded in `source_assets`. Nothing deletes a stored file that a committed row names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "library/export_reader.h"
#include "library/library_records.h"
#include "storage/sqlite.h"

namespace qm {

// The media type a name's ending gives (ASCII case ignored), "application/octet-stream" for a
// name ending "/content"; none for anything else.
std::optional<std::string> mime_type_for_extension(std::string_view name);
// The media type the first bytes show (PNG, JPEG, GIF, WebP, MP4, WebM, Ogg); none otherwise.
std::optional<std::string> mime_type_from_content(std::string_view bytes);
// The file extension written for a media type ("bin" for any other).
std::string extension_for_mime_type(std::string_view mime_type);

// The media files an import stored where there was none before. Dropped without `keep()`, it
// removes them: the import's rows were rolled back, and no committed row names these files.
class NewMediaFiles {
 public:
  NewMediaFiles() = default;
  ~NewMediaFiles();
  NewMediaFiles(const NewMediaFiles&) = delete;
  NewMediaFiles& operator=(const NewMediaFiles&) = delete;

  void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
  // After the commit: the files belong to their rows now.
  void keep() { paths_.clear(); }
  std::size_t size() const { return paths_.size(); }

 private:
  std::vector<std::filesystem::path> paths_;
};

// Takes every image and video entry of the media source (when it is a zip archive) into the
// media folder and records it; answers how many entries were taken, also those whose content was
// stored before. Runs inside the import's transaction; each file it adds goes into `new_files`,
// so that a rollback can take it away again. Reports "media" progress (files of the candidates)
// and stops with `kImportCancelled` once the watch is cancelled. The rows name the archive by its
// file name.
Result<std::int64_t> import_media_assets(const sql::Connection& db,
                                         const std::filesystem::path& db_path,
                                         std::string_view provider,
                                         const std::filesystem::path& media_source,
                                         NewMediaFiles& new_files, const ImportWatch& watch = {});

// The largest file a data URL is made of.
inline constexpr std::uint64_t kMaxDataUrlFileBytes = 256ull << 20;

// Newest first; limit 200 when absent, else clamped to 1..1000; offset below 1 reads as 0; a
// provider that is blank after trimming lists every provider.
Result<std::vector<SourceAsset>> list_source_assets(const sql::Connection& db,
                                                    const std::optional<std::string>& provider,
                                                    const std::optional<std::int64_t>& limit,
                                                    const std::optional<std::int64_t>& offset);
// "data:" + media type + ";base64," + the stored file. Only regular files inside the capsule's
// media folder are read ("Failed to read asset file: ..." otherwise).
Result<std::string> get_source_asset_data_url(const OpenCapsule& capsule, std::int64_t asset_id);

}  // namespace qm
