#include "knowledge/index_reader.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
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
  std::vector<index_scope::DocumentThread> threads;
};
constexpr std::size_t kMostRewritesKept = 64;
Mutex rewrites_mutex;
std::deque<Rewrite> rewrites QM_GUARDED_BY(rewrites_mutex);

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

// The stored fields of found documents, one part each.
class FieldsJob final : public SharedJob<ReadFields> {
 public:
  explicit FieldsJob(std::vector<Xapian::docid> documents)
      : SharedJob(documents.size()), documents_(std::move(documents)) {}
  ReadFields answer(std::size_t i, const Xapian::Database& index) const override {
    return read_fields(index, documents_[i]);
  }

 private:
  const std::vector<Xapian::docid> documents_;
};

// Every thread's documents, a part of the thread terms each.
class ThreadPostingsJob final : public SharedJob<index_scope::ThreadPostings> {
 public:
  ThreadPostingsJob() : SharedJob(index_scope::ThreadDocuments::part_count()) {}
  index_scope::ThreadPostings answer(std::size_t i, const Xapian::Database& index) const override {
    return index_scope::ThreadDocuments::read_part(index, i);
  }
};

}  // namespace

// What the reader reads ahead of its first searches, on the helpers from the index's opening
// on: at a million messages each of these takes longer than a whole-message search, which would
// otherwise wait for them (the Lab's first turn). First every document's length, a range of ids
// a part, then every document's thread, a part of the thread terms each.
struct AheadPart {
  std::vector<Xapian::termcount> lengths;  // of the part's ids, Scratch::kUnknown where none is
  index_scope::ThreadPostings threads;
};
constexpr std::size_t kLengthParts = 16;

class ReadAheadJob final : public SharedJob<AheadPart> {
 public:
  explicit ReadAheadJob(Xapian::docid last)
      : SharedJob(kLengthParts + index_scope::ThreadDocuments::part_count()), last_(last) {}

  AheadPart answer(std::size_t i, const Xapian::Database& index) const override {
    AheadPart part;
    if (i >= kLengthParts) {
      part.threads = index_scope::ThreadDocuments::read_part(index, i - kLengthParts);
      return part;
    }
    const auto [first, past] = length_range(i);
    if (first >= past) return part;
    part.lengths.assign(past - first, retrieval_match::Scratch::kUnknown);
    auto document = index.postlist_begin("");
    const auto end = index.postlist_end("");
    document.skip_to(first);
    for (; document != end && *document < past; ++document) {
      part.lengths[*document - first] = document.get_doclength();
    }
    return part;
  }

  // Every length, by document id, from the answers of the length parts in order.
  std::vector<Xapian::termcount> lengths(const std::vector<AheadPart>& parts) const {
    std::vector<Xapian::termcount> lengths(static_cast<std::size_t>(last_) + 1,
                                           retrieval_match::Scratch::kUnknown);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::copy(parts[i].lengths.begin(), parts[i].lengths.end(),
                lengths.begin() + length_range(i).first);
    }
    return lengths;
  }

 private:
  // The ids of a part of the lengths, [first, past): 1 up to the last id when it was opened.
  std::pair<Xapian::docid, Xapian::docid> length_range(std::size_t i) const {
    const Xapian::docid span = last_ / kLengthParts + 1;
    const Xapian::docid first = 1 + static_cast<Xapian::docid>(i) * span;
    return {std::min(first, last_ + 1), std::min(first + span, last_ + 1)};
  }

  const Xapian::docid last_;
};

namespace {

unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

void HelperThreads::offer(std::shared_ptr<HelpedJob> job, Xapian::rev revision) {
  if (threads_.empty()) {
    // Beside the command's own thread; on one or two cores one helper at most. The cores are
    // those this process may run on: more helpers than those only wait for each other.
    const unsigned cores = usable_cores();
    const unsigned helpers = std::min(3u, cores - 1);
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
  }
  {
    MutexLock lock(mutex_);
    offer_ = Offer{std::move(job), dir_, opened_, revision};
    ++serial_;
  }
  wake_.notify_all();
}

void HelperThreads::withdraw(const std::shared_ptr<HelpedJob>& job) {
  MutexLock lock(mutex_);
  if (offer_ && offer_->job == job) offer_.reset();
}

void HelperThreads::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    offer_.reset();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  MutexLock lock(mutex_);
  stopping_ = false;
}

void HelperThreads::serve() {
  std::optional<Xapian::Database> handle;
  std::string handle_dir;
  std::uint64_t handle_opened = 0;
  std::uint64_t seen = 0;
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && !(offer_ && serial_ != seen)) wake_.wait(lock.native());
    if (stopping_) return;
    seen = serial_;
    Offer offer = *offer_;
    lock.unlock();
    try {
      if (!handle || handle_dir != offer.dir || handle_opened != offer.opened) {
        handle.reset();
        handle.emplace(offer.dir, Xapian::DB_BACKEND_GLASS);
        handle_dir = offer.dir;
        handle_opened = offer.opened;
      }
      if (handle->get_revision() != offer.revision) handle->reopen();
      if (handle->get_revision() == offer.revision) offer.job->help(*handle);
    } catch (...) {
      // A handle that cannot be opened, or no memory: the command's thread does what is left.
      handle.reset();
    }
    offer.job.reset();  // before the lock: the job may be the last holder of its documents
    lock.lock();
  }
}

struct HeldIndex {
  std::filesystem::path db_path;
  std::filesystem::path index_dir;  // of db_path, worked out once for every search
  std::optional<Xapian::Database> index;
  std::optional<FileIdentity> index_folder;
  std::uint64_t index_replacements = 0;
  std::uint64_t openings = 0;  // how often `index` was opened afresh
  retrieval_match::Scratch scratch;
  std::optional<index_scope::ThreadDocuments> thread_documents;
  // Read on the helpers from the index's opening on (ReadAheadJob), each half taken by the first
  // search that needs it; the syncs' notes since are kept for what is not taken yet.
  struct ReadAhead {
    std::shared_ptr<ReadAheadJob> job;
    Xapian::rev read_at = 0;
    bool lengths_taken = false, threads_taken = false;
    struct Note {
      Xapian::rev from = 0, to = 0;
      std::vector<Xapian::docid> documents;
      std::vector<index_scope::DocumentThread> threads;
    };
    std::vector<Note> since;
  };
  std::optional<ReadAhead> read_ahead;
  std::optional<index_recent::RecentDocuments> recent;
  std::optional<FileIdentity> recent_from;  // the capsule file they were read from
  bool recent_written_wanted = false;
  HelperThreads helpers;
};

namespace {

// Once both its halves are taken, or the notes since are too many.
void drop_read_ahead(HeldIndex& held) {
  if (!held.read_ahead) return;
  held.helpers.withdraw(held.read_ahead->job);
  held.read_ahead.reset();
}

Mutex held_mutex;
std::unique_ptr<HeldIndex> held QM_GUARDED_BY(held_mutex);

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
  const std::filesystem::path& dir = held_->index_dir;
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
  try {
    auto job = std::make_shared<ReadAheadJob>(held_->index->get_lastdocid());
    helpers().start(std::shared_ptr<SharedJob<AheadPart>>(job), *held_->index);
    held_->read_ahead = HeldIndex::ReadAhead{std::move(job), held_->index->get_revision()};
  } catch (const Xapian::Error&) {
    // Read when a search needs it, which answers the engine's text if it still fails.
  }
  return &*held_->index;
}

index_recent::RecentDocuments* Lease::recent(const Xapian::Database& index) {
  if (held_->recent && held_->recent->revision() != index.get_revision()) drop_recent();
  return held_->recent ? &*held_->recent : nullptr;
}

bool Lease::holds_recent() const {
  return held_->recent && !held_->recent->empty();
}

bool Lease::recent_from_another_file() const {
  return held_->recent && held_->recent_from != identity_of(held_->db_path);
}

index_recent::RecentDocuments& Lease::keep_recent(const Xapian::Database& index,
                                                  std::int64_t seen) {
  if (!recent(index)) {
    held_->recent.emplace(index.get_revision(), seen);
    held_->recent_from = identity_of(held_->db_path);
  }
  return *held_->recent;
}

void Lease::drop_recent() {
  held_->recent.reset();
  held_->recent_written_wanted = false;
}

void Lease::want_recent_written() {
  held_->recent_written_wanted = true;
}

bool Lease::recent_written_wanted() const {
  return held_->recent_written_wanted;
}

void Lease::release() {
  if (lock_.owns_lock()) lock_.unlock();
  held_ = nullptr;
}

void Lease::drop_index() {
  drop_recent();
  held_->helpers.stop();
  held_->index.reset();
  held_->index_folder.reset();
  held_->scratch.forget();
  held_->thread_documents.reset();
  held_->read_ahead.reset();
}

HelperThreads& Lease::helpers() {
  held_->helpers.aim(held_->index_dir.string(), held_->openings);
  return held_->helpers;
}

void Lease::take_rewrites() {
  const std::filesystem::path& dir = held_->index_dir;
  MutexLock lock(rewrites_mutex);
  for (auto it = rewrites.begin(); it != rewrites.end();) {
    if (it->index_dir != dir) {
      ++it;
      continue;
    }
    held_->scratch.follow(it->from, it->to, it->documents);
    if (held_->thread_documents) held_->thread_documents->follow(it->from, it->to, it->threads);
    if (auto& ahead = held_->read_ahead) {
      // Kept no longer than the notes themselves: past that, what is left is read when needed.
      if (ahead->since.size() < kMostRewritesKept) {
        ahead->since.push_back({it->from, it->to,
                                ahead->lengths_taken ? std::vector<Xapian::docid>{} : it->documents,
                                ahead->threads_taken ? std::vector<index_scope::DocumentThread>{}
                                                     : std::move(it->threads)});
      } else {
        drop_read_ahead(*held_);
      }
    }
    it = rewrites.erase(it);
  }
}

retrieval_match::Scratch& Lease::match_scratch() {
  take_rewrites();
  auto& ahead = held_->read_ahead;
  if (ahead && !ahead->lengths_taken && held_->index) {
    ahead->lengths_taken = true;
    try {
      const auto parts =
          ahead->job->finish_parts(0, kLengthParts, *held_->index, TakenParts::read_again);
      held_->scratch.take_lengths(ahead->read_at, ahead->job->lengths(parts));
      for (const auto& note : ahead->since) {
        held_->scratch.follow(note.from, note.to, note.documents);
      }
    } catch (const Xapian::Error&) {
      // The search reads the lengths it needs itself.
    }
    if (ahead->lengths_taken && ahead->threads_taken) drop_read_ahead(*held_);
  }
  return held_->scratch;
}

index_scope::ThreadDocuments& Lease::thread_documents(const Xapian::Database& index) {
  take_rewrites();
  auto& kept = held_->thread_documents;
  auto& ahead = held_->read_ahead;
  if (!kept && ahead && !ahead->threads_taken) {
    ahead->threads_taken = true;
    try {
      auto parts = ahead->job->finish_parts(kLengthParts, ahead->job->count(), index,
                                            TakenParts::read_again);
      std::vector<index_scope::ThreadPostings> threads;
      threads.reserve(parts.size());
      for (auto& part : parts) threads.push_back(std::move(part.threads));
      kept = index_scope::ThreadDocuments::from_parts(index, ahead->read_at, std::move(threads));
      for (const auto& note : ahead->since) kept->follow(note.from, note.to, note.threads);
    } catch (const Xapian::Error&) {
      kept.reset();  // read below, which throws the engine's error if it fails again
    }
    if (ahead->lengths_taken && ahead->threads_taken) drop_read_ahead(*held_);
  }
  // Moved on by other means than a noted sync (or a note missed): read again.
  if (!kept || kept->revision() != index.get_revision()) {
    kept.reset();
    const std::shared_ptr<SharedJob<index_scope::ThreadPostings>> job =
        std::make_shared<ThreadPostingsJob>();
    kept = index_scope::ThreadDocuments::from_parts(index, helpers().share(job, index));
  }
  return *kept;
}

Result<std::vector<index_format::StoredMessage>> Lease::stored_fields(
    const std::vector<retrieval_match::Ranked>& found) {
  if (!held_->index) return fail("Failed to load doc: the index is not open");
  std::vector<Xapian::docid> documents;
  documents.reserve(found.size());
  for (const auto& one : found) documents.push_back(one.document);
  std::vector<ReadFields> read;
  // A few documents are read sooner than helpers wake.
  constexpr std::size_t kFewest = 8;
  if (documents.size() < kFewest) {
    for (Xapian::docid document : documents) read.push_back(read_fields(*held_->index, document));
  } else {
    const std::shared_ptr<SharedJob<ReadFields>> job =
        std::make_shared<FieldsJob>(std::move(documents));
    read = helpers().share(job, *held_->index);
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

// The lock passes to the lease, which lets it go when it ends: further than the analysis follows.
QM_NO_THREAD_SAFETY_ANALYSIS Lease lease(const std::filesystem::path& db_path) {
  std::unique_lock lock(held_mutex.native());
  if (held && held->db_path != db_path) held.reset();
  if (!held) {
    held = std::make_unique<HeldIndex>();
    held->db_path = db_path;
    held->index_dir = index_files::index_dir(db_path);
  }
  return Lease(std::move(lock), *held);
}

void note_index_replaced() {
  replacements.fetch_add(1);
}

void note_documents_rewritten(const std::filesystem::path& index_dir, Xapian::rev from,
                              Xapian::rev to, std::vector<Xapian::docid> rewritten,
                              std::vector<index_scope::DocumentThread> threads) {
  MutexLock lock(rewrites_mutex);
  rewrites.push_back({index_dir, from, to, std::move(rewritten), std::move(threads)});
  if (rewrites.size() > kMostRewritesKept) rewrites.pop_front();
}

}  // namespace qm::index_reader
