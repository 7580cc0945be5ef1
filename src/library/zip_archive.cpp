/*
 * Opens a zip archive through libzip, judges it by the sizes its directory claims, and delivers
 * entries either as a string in memory or as a new file with its SHA-256. Opening walks the
 * directory once and keeps the libzip handle together with the resulting entry list. Later reads
 * take an entry from that list and reach its data by index, so an entry must be used with the
 * archive it came from. Both ways of reading check the claimed size first and treat surplus data
 * through the same helper, so that damage shows up as libzip's own error.
 */
#include "library/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include "platform/file_io.h"
#include "platform/hashing.h"

namespace qm {
namespace {

constexpr std::string_view kListPrefix = "Failed to list zip entries: ";

std::string read_prefix(const std::string& name) {
  return "Failed to read " + name + " from zip: ";
}

// The shift drops any remainder, so 8ull << 30 reads "8 GiB" but one and a half GiB would read "1
// GiB". It suits limits that are whole GiB.
std::string gib_text(std::uint64_t bytes) {
  return std::to_string(bytes >> 30) + " GiB";
}

// Closes the entry on every return path of the readers; it must be destroyed before the archive it
// was opened from.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A packed size of 0 counts as 1, which avoids dividing by zero and makes the ratio equal the
// expanded size. Division rounds down, so 100.9 times counts as 100 and still passes a limit of
// 100.
std::uint64_t expansion_ratio(std::uint64_t expanded, std::uint64_t packed) {
  return expanded / std::max<std::uint64_t>(packed, 1);
}

// The size checks of one entry before any of its bytes are read.
Status check_entry_size(const ZipEntry& entry, std::uint64_t max_bytes) {
  // The limit itself is allowed: an entry of exactly max_bytes passes.
  if (entry.size > max_bytes) {
    return fail(read_prefix(entry.name) + "the entry expands to " + std::to_string(entry.size) +
                " bytes, more than the " + gib_text(max_bytes) + " an import reads");
  }
  return {};
}

// How far past the size its directory gives an entry is read on for libzip to reach its end.
constexpr std::uint64_t kMaxTrailingBytes = 16ull << 20;

// After the bytes the directory promised, the entry must end. libzip checks the CRC only when
// it reaches the end, and damaged compressed data may well inflate to more bytes than promised:
// those are read on (within a bound) until it does, so that the damage reads as the archive's
// own CRC error, never as bytes for the JSON parser to stumble over.
Status expect_end(zip_file_t* file, const std::string& name) {
  std::vector<char> sink(1 << 16);
  std::uint64_t extra = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file, sink.data(), sink.size());
    // A CRC mismatch found at the end of the data arrives here as a negative count, and libzip's
    // text for it is what the caller sees.
    if (got < 0) return fail(read_prefix(name) + zip_file_strerror(file));
    if (got == 0) break;
    extra += static_cast<std::uint64_t>(got);
    // Bounds the work on an entry that keeps producing data. Stopping here leaves extra above
    // zero, so the entry is still refused below.
    if (extra > kMaxTrailingBytes) break;
  }
  if (extra > 0)
    return fail(read_prefix(name) + "the entry holds more bytes than its directory says");
  return {};
}

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const {
  zip_discard(archive);  // read only: nothing to write back
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* raw = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (raw == nullptr) {
    // A failed open leaves no archive to ask for its error, so the text is built from the code. It
    // is copied into a string before zip_error_fini releases the error's storage.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = std::string(kListPrefix) + zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  // From here on the handle has an owner, so each failure return below also closes the archive;
  // raw remains only a borrowed pointer.
  std::unique_ptr<zip, Closer> archive(raw);
  const zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0) return fail(std::string(kListPrefix) + zip_strerror(raw));
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(raw, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      return fail(std::string(kListPrefix) + zip_strerror(raw));
    }
    ZipEntry entry;
    entry.index = static_cast<std::uint64_t>(i);
    entry.name = stat.name != nullptr ? stat.name : "";
    // libzip marks which fields it filled in; a size without its valid bit is taken as 0 instead
    // of being read.
    entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    entry.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    total += entry.size;
    if (total > kMaxArchiveExpandedBytes) {
      return fail(std::string(kListPrefix) + "the entries would expand to more than " +
                  gib_text(kMaxArchiveExpandedBytes) + "; refusing the archive");
    }
    // An entry of 1,048,576 bytes packed into 10,000 gives 104 and is refused; packed into 20,000
    // it gives 52 and passes. One of 1,000,000 bytes is below the threshold and is left to the
    // check on the whole archive.
    if (const std::uint64_t ratio = expansion_ratio(entry.size, entry.compressed_size);
        entry.size >= kRatioCheckedFromBytes && ratio > kMaxCompressionRatio) {
      return fail(std::string(kListPrefix) + "the entry " + entry.name + " would expand " +
                  std::to_string(ratio) + " times its compressed size; refusing the archive");
    }
    entries.push_back(std::move(entry));
  }
  // The file's size, not the directory's compressed sizes: those are only what the archive claims.
  std::error_code ec;
  // If the file size cannot be read, 0 is used, so the ratio becomes the total itself and an
  // archive at or above the threshold is refused. For many small entries, 200 of 1,000,000 bytes
  // in a file of 1,000,000 bytes give 200 and are refused too.
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (const std::uint64_t ratio = expansion_ratio(total, ec ? 0 : file_size);
      total >= kRatioCheckedFromBytes && ratio > kMaxCompressionRatio) {
    return fail(std::string(kListPrefix) + "the archive would expand " + std::to_string(ratio) +
                " times its size; refusing the archive");
  }
  return ZipArchive(std::move(archive), std::move(entries));
}

// Compares whole names, case included, and answers the first match in directory order. The pointer
// refers into the archive's own list and must not outlive it.
const ZipEntry* ZipArchive::find(const std::string& name) const {
  for (const ZipEntry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

Result<std::string> ZipArchive::read(const ZipEntry& entry, std::uint64_t max_bytes) const {
  // Has to come before the resize below, which allocates as many bytes as the directory claims.
  if (auto size = check_entry_size(entry, max_bytes); !size) return size.failure();
  ZipFilePtr file(zip_fopen_index(archive_.get(), entry.index, 0));
  if (!file) return fail(read_prefix(entry.name) + zip_strerror(archive_.get()));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(entry.size));
  std::uint64_t filled = 0;
  // One zip_fread may deliver fewer bytes than asked, so reading goes on until the promised size
  // is filled. A zero means the data ended early, which the comparison after the loop reports.
  while (filled < entry.size) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, entry.size - filled);
    if (got < 0) return fail(read_prefix(entry.name) + zip_file_strerror(file.get()));
    if (got == 0) break;
    filled += static_cast<std::uint64_t>(got);
  }
  if (filled != entry.size) {
    return fail(read_prefix(entry.name) + "the entry ended after " + std::to_string(filled) +
                " of " + std::to_string(entry.size) + " bytes");
  }
  // The loop stops at the promised size, possibly just before libzip has seen the end and checked
  // the CRC. This last step also runs for an entry of size 0.
  if (auto ended = expect_end(file.get(), entry.name); !ended) return ended.failure();
  return bytes;
}

// Turns a missing entry into a failure carrying libzip's own wording, for callers that need the
// entry; find leaves that case to the caller as null.
Result<const ZipEntry*> ZipArchive::entry_named(const std::string& name) const {
  if (const ZipEntry* entry = find(name)) return entry;
  zip_error_t error;
  zip_error_init_with_code(&error, ZIP_ER_NOENT);
  std::string text = read_prefix(name) + zip_error_strerror(&error);
  zip_error_fini(&error);
  return fail(std::move(text));
}

Result<std::string> ZipArchive::extract(const ZipEntry& entry, const std::filesystem::path& target,
                                        std::string_view write_prefix) const {
  // The bound is the one for the whole archive, because the data passes through a small buffer and
  // is never held in memory at once.
  if (auto size = check_entry_size(entry, kMaxArchiveExpandedBytes); !size) return size.failure();
  ZipFilePtr file(zip_fopen_index(archive_.get(), entry.index, 0));
  if (!file) return fail(read_prefix(entry.name) + zip_strerror(archive_.get()));
  // The entry is opened before this, so one that libzip cannot open creates no file. O_EXCL makes
  // an existing target an error instead of overwriting it.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string(write_prefix) + os_error_text(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<EVP_MD_CTX, DigestCloser> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is unavailable");
  }
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) return fail(read_prefix(entry.name) + zip_file_strerror(file.get()));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the surplus chunk is hashed or written. expect_end reads on so that a CRC
    // error is reported in preference; if the data simply ends there, the size message follows.
    if (total > entry.size) {
      if (auto ended = expect_end(file.get(), entry.name); !ended) return ended.failure();
      return fail(read_prefix(entry.name) + "the entry holds more bytes than its directory says");
    }
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(got));
    std::size_t written = 0;
    // write may take only part of the buffer, and an interrupted call is repeated from the same
    // offset, so the file receives the bytes in the order in which they were hashed.
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t put =
          ::write(fd, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(std::string(write_prefix) + os_error_text(errno));
      }
      written += static_cast<std::size_t>(put);
    }
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_length = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &hash_length);
  // SHA-256 gives 32 bytes, so the answer is 64 lowercase hex digits.
  return hex_lower(std::span<const std::uint8_t>(hash, hash_length));
}

}  // namespace qm
