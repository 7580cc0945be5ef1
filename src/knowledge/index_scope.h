#pragma once
// Which thread each document of the message index belongs to, kept beside the held reader so that
// a search scoped by thousands of thread ids costs what its hits cost: the documents of a thread
// sit in a few runs of consecutive document ids (a thread's messages are written together), and a
// scope is the runs of its threads, found by one pass over the runs instead of a posting list per
// thread on every query.
//
//   auto threads = ThreadDocuments::read(index);  // every thread term's postings, once
//   threads.follow(from, to, changes);            // a sync's written and deleted documents
//   auto scope = threads.scope({4, 9, 12});       // their documents
//   scope.query();                                // as a boolean filter for the engine

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xapian.h>

namespace qm::index_scope {

// The documents of a scope: ranges of consecutive document ids, ascending and apart.
class ScopeDocuments {
 public:
  struct Range {
    Xapian::docid first = 0;
    Xapian::docid last = 0;
  };
  ScopeDocuments() = default;
  explicit ScopeDocuments(std::vector<Range> ranges);

  bool empty() const { return count_ == 0; }
  Xapian::doccount count() const { return count_; }
  // As a boolean filter of the engine's; matches nothing when empty.
  Xapian::Query query() const;

  // Goes forward through the scope, asked for documents in ascending order.
  class Cursor {
   public:
    explicit Cursor(const ScopeDocuments& scope) : ranges_(scope.ranges_.get()) {}
    // The first document of the scope at or after `docid`; 0 when none is.
    Xapian::docid first_from(Xapian::docid docid);
    // Sets a bit in `bits` for each document of the scope in [first, past), bit 0 for `first`
    // (the bits it sets are clear, and there are enough of them); answers how many it set. Asked
    // like first_from, for `first` in ascending order.
    Xapian::doccount mark(Xapian::docid first, Xapian::docid past,
                          std::vector<std::uint64_t>& bits);

   private:
    const std::vector<Range>* ranges_;
    std::size_t range_ = 0;
  };

 private:
  std::shared_ptr<const std::vector<Range>> ranges_ = std::make_shared<std::vector<Range>>();
  Xapian::doccount count_ = 0;
};

// A document a sync wrote into a thread, or deleted (no thread).
struct DocumentThread {
  Xapian::docid document = 0;
  std::optional<std::int64_t> thread_id;
};

// The postings of some thread terms: each thread id with its documents.
struct ThreadPostings {
  std::vector<std::pair<std::int64_t, std::vector<Xapian::docid>>> threads;
};

class ThreadDocuments {
 public:
  // Reads the thread of every document of `index` at its revision. Throws the engine's errors.
  static ThreadDocuments read(const Xapian::Database& index);

  // The same read in parts, which handles on the same revision may each take: at a million
  // messages the posting lists of every thread are a quarter of a second on one thread.
  static std::size_t part_count();
  static ThreadPostings read_part(const Xapian::Database& index, std::size_t part);
  // The map of `index` from every part, in order.
  static ThreadDocuments from_parts(const Xapian::Database& index,
                                    std::vector<ThreadPostings> parts);
  // The same for parts read ahead at revision `read_at` of `index`, some of them perhaps at a
  // later one: the map holds documents of both until it follows every sync since `read_at`,
  // which leaves each document changed since as the last sync wrote it.
  static ThreadDocuments from_parts(const Xapian::Database& index, Xapian::rev read_at,
                                    std::vector<ThreadPostings> parts);

  Xapian::rev revision() const { return revision_; }

  // A sync moved the index from `from` to `to` by these changes, in the order made. Nothing
  // changes when these documents are not of revision `from`.
  void follow(Xapian::rev from, Xapian::rev to, const std::vector<DocumentThread>& changes);

  // The documents of the listed threads (ids the index does not hold add none).
  ScopeDocuments scope(const std::vector<std::int64_t>& thread_ids);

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
