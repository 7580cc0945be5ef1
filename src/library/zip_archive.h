#pragma once
// Reading export archives with libzip: one open lists every entry from the central directory and
// serves each read by index, so no entry name or archive path is ever taken as a pattern or an
// option. Sizes are known before anything is read, which is where the limits against archives
// that expand without bound (zip bombs) are checked.
//
//   auto zip = ZipArchive::open(path);            // "Failed to list zip entries: ..." texts
//   for (const ZipEntry& e : zip->entries()) ...  // names as stored, in directory order
//   auto bytes = zip->read(entry, kMaxJsonEntryBytes);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct zip;

namespace qm {

// What an import accepts: all entries together, one JSON file held in memory for parsing, one
// media file held in memory, and how many times its compressed size an entry, and its file size
// the whole archive, may expand. Real exports compress 5 to 10 times; deflate reaches about a
// thousand on repeated bytes, which is what a bomb is made of.
inline constexpr std::uint64_t kMaxArchiveExpandedBytes = 8ull << 30;
inline constexpr std::uint64_t kMaxJsonEntryBytes = 1ull << 30;
inline constexpr std::uint64_t kMaxMediaEntryBytes = 1ull << 30;
inline constexpr std::uint64_t kMaxCompressionRatio = 100;
// Below this an entry, or a whole archive, may compress far better than the ratio (a small file
// of blanks): it cannot hurt. Many entries just below it are caught by the archive's own ratio.
inline constexpr std::uint64_t kRatioCheckedFromBytes = 1ull << 20;

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
};

class ZipArchive {
 public:
  // Opens and lists the archive and checks its limits. Failure: "Failed to list zip entries: "
  // followed by libzip's text or the limit that was passed.
  static Result<ZipArchive> open(const std::filesystem::path& path);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The entry named exactly `name`, or null.
  const ZipEntry* find(const std::string& name) const;

  // The entry's bytes. Failure: "Failed to read {name} from zip: " and libzip's text, or the
  // size limit it passes.
  Result<std::string> read(const ZipEntry& entry, std::uint64_t max_bytes) const;
  // The entry named exactly `name`, or "Failed to read {name} from zip: " and libzip's text for
  // a missing file.
  Result<const ZipEntry*> entry_named(const std::string& name) const;
  // Streams the entry into a new file at `target` (which must not exist, mode 0600) and answers
  // the SHA-256 of its bytes; the read texts above, or `write_prefix` and the file system's text.
  Result<std::string> extract(const ZipEntry& entry, const std::filesystem::path& target,
                              std::string_view write_prefix) const;

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(std::unique_ptr<zip, Closer> archive, std::vector<ZipEntry> entries)
      : archive_(std::move(archive)), entries_(std::move(entries)) {}
  std::unique_ptr<zip, Closer> archive_;
  std::vector<ZipEntry> entries_;
};

}  // namespace qm
