#include "knowledge/index_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "knowledge/index_files.h"
#include "platform/file_io.h"

namespace qm::index_reader {

namespace {

// Bumped by every build that swaps a folder in.
std::atomic<std::uint64_t> replacements{0};

// The syncs' rewrites not yet taken by the held reader, oldest first; a few at most (a search
// that finds one missing reads every length again).
struct Rewrite {
  std::filesystem::path index_dir;
  Xapian::rev from = 0, to = 0;
  std::vector<Xapian::docid> documents;
};
constexpr std::size_t kMostRewritesKept = 64;
std::mutex rewrites_mutex;
std::deque<Rewrite> rewrites;  // guarded by rewrites_mutex

}  // namespace

// The stored fields of one found document, or why they could not be read.
struct ReadFields {
  index_format::StoredMessage fields;
  std::optional<std::string> failure;
};

ReadFields read_fields(const Xapian::Database& index, Xapian::docid document) {
  ReadFields read;
  std::optional<index_format::StoredMessage> stored;
  try {
    // Found at this revision, so there: no look-up of the document's terms first.
    stored = index_format::read_document_data(
        index.get_document(document, Xapian::DOC_ASSUME_VALID).get_data());
  } catch (const Xapian::Error& e) {
    read.failure = "Failed to load doc: " + e.get_description();
    return read;
  }
  if (!stored) {
    read.failure = "Failed to load doc: its stored fields are not readable";
  } else {
    read.fields = std::move(*stored);
  }
  return read;
}

// A few threads that read the stored fields of found documents beside the command's thread, each
// through a handle of its own on the index folder, used only at the revision of the command's
// handle so that every thread reads the same documents. The command's thread never waits for a
// helper: once no document is left to take, it reads any that a helper has not finished itself
// (a helper held back by a busy machine then costs one document, not its time slice).
class FieldReaders {
 public:
  FieldReaders() = default;
  FieldReaders(const FieldReaders&) = delete;
  FieldReaders& operator=(const FieldReaders&) = delete;
  ~FieldReaders() { stop(); }

  // The fields of `documents` in their order, read through `index` (opened from `dir` as its
  // `opened`-th opening) and the helpers' handles.
  std::vector<ReadFields> read(const std::string& dir, std::uint64_t opened,
                               const Xapian::Database& index,
                               std::vector<Xapian::docid> documents) {
    start();
    const std::size_t count = documents.size();
    auto job = std::make_shared<Job>(dir, opened, index.get_revision(), std::move(documents));
    {
      std::lock_guard lock(mutex_);
      job_ = job;
      ++job_serial_;
    }
    wake_.notify_all();
    std::vector<ReadFields> read(count);
    std::vector<char> mine(count, 0);
    for (std::size_t i; (i = job->next.fetch_add(1)) < count;) {
      read[i] = read_fields(index, job->documents[i]);
      mine[i] = 1;
    }
    {
      std::lock_guard lock(mutex_);
      if (job_ == job) job_.reset();
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (mine[i]) continue;
      if (job->slots[i].done.load(std::memory_order_acquire)) {
        read[i] = std::move(job->slots[i].read);
      } else {
        read[i] = read_fields(index, job->documents[i]);
      }
    }
    return read;
  }

  // Ends the helpers and lets their handles go (they start again on the next read).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    stopping_ = false;
  }

 private:
  struct Slot {
    std::atomic<bool> done{false};  // `read` is written and the helper is through with it
    ReadFields read;
  };
  // Shared with the helpers, which may still hold it after the read that made it returned.
  struct Job {
    Job(std::string dir_, std::uint64_t opened_, Xapian::rev revision_,
        std::vector<Xapian::docid> documents_)
        : dir(std::move(dir_)),
          opened(opened_),
          revision(revision_),
          documents(std::move(documents_)),
          slots(documents.size()) {}
    const std::string dir;
    const std::uint64_t opened;
    const Xapian::rev revision;
    const std::vector<Xapian::docid> documents;
    std::vector<Slot> slots;
    std::atomic<std::size_t> next{0};
  };

  void start() {
    if (!threads_.empty()) return;
    // Beside the command's own thread; on a machine of one or two cores one helper at most.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = std::min(3u, cores - 1);
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
  }

  void serve() {
    std::optional<Xapian::Database> handle;
    std::string handle_dir;
    std::uint64_t handle_opened = 0;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && job_serial_ != seen); });
      if (stopping_) return;
      seen = job_serial_;
      const std::shared_ptr<Job> job = job_;
      lock.unlock();
      try {
        if (!handle || handle_dir != job->dir || handle_opened != job->opened) {
          handle.reset();
          handle.emplace(job->dir, Xapian::DB_BACKEND_GLASS);
          handle_dir = job->dir;
          handle_opened = job->opened;
        }
        if (handle->get_revision() != job->revision) handle->reopen();
        if (handle->get_revision() == job->revision) {
          for (std::size_t i; (i = job->next.fetch_add(1)) < job->documents.size();) {
            job->slots[i].read = read_fields(*handle, job->documents[i]);
            job->slots[i].done.store(true, std::memory_order_release);
          }
        }
      } catch (...) {
        // A handle that cannot be opened, or no memory: the command's thread reads what is left.
        handle.reset();
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;  // started on the first read
  bool stopping_ = false;             // guarded by mutex_
  std::uint64_t job_serial_ = 0;      // guarded by mutex_
  std::shared_ptr<Job> job_;          // the job helpers may join; guarded by mutex_
};

struct HeldIndex {
  std::filesystem::path db_path;
  std::optional<Xapian::Database> index;
  std::optional<FileIdentity> index_folder;
  std::uint64_t index_replacements = 0;
  std::uint64_t openings = 0;  // how often `index` was opened afresh
  retrieval_match::Scratch scratch;
  FieldReaders field_readers;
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
  ++held_->openings;
  held_->index_folder = folder;
  held_->index_replacements = replaced;
  return &*held_->index;
}

void Lease::drop_index() {
  held_->field_readers.stop();
  held_->index.reset();
  held_->index_folder.reset();
  held_->scratch.forget();
}

retrieval_match::Scratch& Lease::match_scratch() {
  const std::filesystem::path dir = index_files::index_dir(held_->db_path);
  std::lock_guard lock(rewrites_mutex);
  for (auto it = rewrites.begin(); it != rewrites.end();) {
    if (it->index_dir != dir) {
      ++it;
      continue;
    }
    held_->scratch.follow(it->from, it->to, it->documents);
    it = rewrites.erase(it);
  }
  return held_->scratch;
}

Result<std::vector<index_format::StoredMessage>> Lease::stored_fields(const Xapian::MSet& found) {
  if (!held_->index) return fail("Failed to load doc: the index is not open");
  std::vector<Xapian::docid> documents;
  documents.reserve(found.size());
  for (auto it = found.begin(); it != found.end(); ++it) documents.push_back(*it);
  std::vector<ReadFields> read;
  // A few documents are read sooner than helpers wake.
  constexpr std::size_t kFewest = 8;
  if (documents.size() < kFewest) {
    for (Xapian::docid document : documents) read.push_back(read_fields(*held_->index, document));
  } else {
    read = held_->field_readers.read(index_files::index_dir(held_->db_path).string(),
                                     held_->openings, *held_->index, std::move(documents));
  }
  std::vector<index_format::StoredMessage> fields;
  fields.reserve(read.size());
  for (auto& one : read) {
    // The first failure in the order found, as a reading one by one would meet it.
    if (one.failure) return fail(std::move(*one.failure));
    fields.push_back(std::move(one.fields));
  }
  return fields;
}

Lease lease(const std::filesystem::path& db_path) {
  std::unique_lock lock(held_mutex);
  if (held && held->db_path != db_path) held.reset();
  if (!held) {
    held = std::make_unique<HeldIndex>();
    held->db_path = db_path;
  }
  return Lease(std::move(lock), *held);
}

void note_index_replaced() {
  replacements.fetch_add(1);
}

void note_documents_rewritten(const std::filesystem::path& index_dir, Xapian::rev from,
                              Xapian::rev to, std::vector<Xapian::docid> rewritten) {
  std::lock_guard lock(rewrites_mutex);
  rewrites.push_back({index_dir, from, to, std::move(rewritten)});
  if (rewrites.size() > kMostRewritesKept) rewrites.pop_front();
}

}  // namespace qm::index_reader
