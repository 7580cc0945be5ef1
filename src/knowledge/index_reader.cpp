#include "knowledge/index_reader.h"

#include <atomic>
#include <memory>
#include <optional>

#include "knowledge/index_files.h"
#include "platform/file_io.h"

namespace qm::index_reader {

namespace {

// Bumped by every build that swaps a folder in.
std::atomic<std::uint64_t> replacements{0};

}  // namespace

struct HeldIndex {
  std::filesystem::path db_path;
  std::optional<Xapian::Database> index;
  std::optional<FileIdentity> index_folder;
  std::uint64_t index_replacements = 0;
  retrieval_match::Scratch scratch;
};

namespace {

std::mutex held_mutex;
std::unique_ptr<HeldIndex> held;  // guarded by held_mutex

Result<Xapian::Database> open_index(const std::filesystem::path& dir) {
  try {
    return Xapian::Database(dir.string(), Xapian::DB_BACKEND_GLASS);
  } catch (const Xapian::Error& e) {
    return fail("Failed to open index: " + e.get_description());
  }
}

}  // namespace

Result<std::int64_t> read_message_count(const sql::Connection& db) {
  auto st = db.prepare("SELECT messages FROM message_count WHERE id = 1");
  if (!st) return fail("Failed to count DB messages: " + st.error());
  auto counted =
      sql::query_single_row(*st, {}, [](sqlite3_stmt* stmt) { return sql::column_i64(stmt, 0); });
  if (!counted) return fail("Failed to count DB messages: " + counted.error());
  return *counted;
}

Result<Xapian::Database*> Lease::index() {
  const std::filesystem::path dir = index_files::index_dir(held_->db_path);
  if (!index_files::something_at(dir)) {
    drop_index();
    return nullptr;
  }
  const auto folder = identity_of(dir);
  const std::uint64_t replaced = replacements.load();
  if (held_->index && folder && folder == held_->index_folder &&
      replaced == held_->index_replacements) {
    try {
      held_->index->reopen();  // to the latest commit of a sync
      return &*held_->index;
    } catch (const Xapian::Error&) {
      // Opened afresh below, which answers the engine's text if the folder is no index.
    }
  }
  drop_index();
  auto opened = open_index(dir);
  if (!opened) return opened.failure();
  held_->index = std::move(*opened);
  held_->index_folder = folder;
  held_->index_replacements = replaced;
  return &*held_->index;
}

void Lease::drop_index() {
  held_->index.reset();
  held_->index_folder.reset();
  held_->scratch.forget();
}

retrieval_match::Scratch& Lease::match_scratch() {
  return held_->scratch;
}

Lease lease(const std::filesystem::path& db_path) {
  std::unique_lock lock(held_mutex);
  if (held && held->db_path != db_path) held.reset();
  if (!held) held = std::make_unique<HeldIndex>(HeldIndex{db_path, {}, {}, 0, {}});
  return Lease(std::move(lock), *held);
}

void note_index_replaced() {
  replacements.fetch_add(1);
}

}  // namespace qm::index_reader
