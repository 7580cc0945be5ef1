#pragma once
// Which thread each document of the message index belongs to, kept beside the held reader so that
// a search scoped by thousands of thread ids costs what its hits cost: the documents of a thread
// sit in a few runs of consecutive document ids (a thread's messages are written together), and a
// scope is the runs of its threads, found by one pass over the runs instead of a posting list per
// thread on every query.
//
//   auto threads = ThreadDocuments::read(index);           // every thread term's postings, once
//   threads.follow(from, to, sync_changes);                // a sync's written and deleted
//   documents auto filter = threads.filter({4, 9, 12});              // a boolean filter of their
//   documents

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <xapian.h>

namespace qm::index_scope {

// A document a sync wrote into a thread, or deleted (no thread).
struct DocumentThread {
  Xapian::docid document = 0;
  std::optional<std::int64_t> thread_id;
};

class ThreadDocuments {
 public:
  // Reads the thread of every document of `index` at its revision. Throws the engine's errors.
  static ThreadDocuments read(const Xapian::Database& index);

  Xapian::rev revision() const { return revision_; }

  // A sync moved the index from `from` to `to` by these changes, in the order made. Nothing
  // changes when these documents are not of revision `from`.
  void follow(Xapian::rev from, Xapian::rev to, const std::vector<DocumentThread>& changes);

  // The documents of the listed threads as a boolean filter; matches nothing when none of them
  // has a document.
  Xapian::Query filter(const std::vector<std::int64_t>& thread_ids);

  // Consecutive documents of one thread.
  struct Run {
    Xapian::docid first = 0;
    Xapian::docid last = 0;
    std::uint32_t slot = 0;
  };

 private:
  static constexpr std::uint32_t kNoThread = 0;
  std::uint32_t slot_for(std::int64_t thread_id);
  void bring_runs_up_to_date();

  Xapian::rev revision_ = 0;
  // Slots number the threads from 1; kNoThread where no document is.
  std::vector<std::uint32_t> slot_of_document_;
  std::unordered_map<std::int64_t, std::uint32_t> slot_of_thread_;
  std::vector<Run> runs_;
  bool runs_current_ = false;
};

}  // namespace qm::index_scope
