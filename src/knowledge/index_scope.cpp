/*
 * Maps documents to threads and turns a list of thread ids into ranges of document ids that a
 * Xapian query can filter by or a cursor can walk. Term postings are read in parts and merged into
 * a table of one slot per document; later changes are applied to that table in place. Runs of
 * equal slots are derived from the table when a scope is first asked for, and kept while changes
 * only append. A scope gets its own ranges, which its queries share and later changes to the map
 * leave alone.
 */
#include "knowledge/index_scope.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "knowledge/index_format.h"

namespace qm::index_scope {
namespace {

using Range = ScopeDocuments::Range;

// The first range at or after `from` that ends at or after `docid`, found by galloping: asked in
// ascending order, a dense scope costs a step or two per document.
std::size_t range_reaching(const std::vector<Range>& ranges, std::size_t from,
                           Xapian::docid docid) {
  if (from >= ranges.size() || ranges[from].last >= docid) return from;
  std::size_t below = from;  // a range known to end before `docid`
  std::size_t step = 1;
  std::size_t above = below + 1;
  // Probes from + 1, + 3, + 7, + 15 and so on. If + 7 is the first to reach `docid`, only + 4 to +
  // 6 are left to search, and + 7 is the answer when none of them does.
  while (above < ranges.size() && ranges[above].last < docid) {
    below = above;
    step *= 2;
    above = below + step;
  }
  above = std::min(above, ranges.size());
  return static_cast<std::size_t>(
      std::lower_bound(ranges.begin() + static_cast<std::ptrdiff_t>(below) + 1,
                       ranges.begin() + static_cast<std::ptrdiff_t>(above), docid,
                       [](const Range& range, Xapian::docid d) { return range.last < d; }) -
      ranges.begin());
}

// The documents of a scope as a boolean filter of the engine's.
class ScopeRanges final : public Xapian::PostingSource {
 public:
  ScopeRanges(std::shared_ptr<const std::vector<Range>> ranges, Xapian::doccount count)
      : ranges_(std::move(ranges)), count_(count) {}

  // The three bounds agree because the count is exact: the ranges do not overlap.
  Xapian::doccount get_termfreq_min() const override { return count_; }
  Xapian::doccount get_termfreq_est() const override { return count_; }
  Xapian::doccount get_termfreq_max() const override { return count_; }
  void init(const Xapian::Database&) override {
    started_ = false;
    range_ = 0;
    at_ = 0;
  }
  // The first call only moves onto the first document. Later calls read ranges[range_] unchecked,
  // so next must not be called once at_end() is true.
  void next(double) override {
    const auto& ranges = *ranges_;
    if (!started_) {
      started_ = true;
      if (!ranges.empty()) at_ = ranges.front().first;
      return;
    }
    if (at_ < ranges[range_].last) {
      ++at_;
    } else if (++range_ < ranges.size()) {
      at_ = ranges[range_].first;
    }
  }
  void skip_to(Xapian::docid docid, double) override {
    const auto& ranges = *ranges_;
    // Never moves backwards: a source already at or past `docid`, or at its end, stays where it
    // is. Before the start at_ is 0 and means nothing, hence the test of started_.
    if (started_ && (range_ >= ranges.size() || at_ >= docid)) return;
    started_ = true;
    range_ = range_reaching(ranges, range_, docid);
    if (range_ < ranges.size()) at_ = std::max(docid, ranges[range_].first);
  }
  bool at_end() const override { return started_ && range_ >= ranges_->size(); }
  Xapian::docid get_docid() const override { return at_; }
  // The copy shares the ranges but not the position; it starts from the beginning.
  ScopeRanges* clone() const override { return new ScopeRanges(ranges_, count_); }
  std::string name() const override { return "qm::ScopeRanges"; }

 private:
  std::shared_ptr<const std::vector<Range>> ranges_;
  Xapian::doccount count_ = 0;
  std::size_t range_ = 0;
  Xapian::docid at_ = 0;
  bool started_ = false;
};

}  // namespace

// Both ends of a range are included, so 5-7 and 10-10 count 3 + 1 = 4 documents. The ranges must
// already be ascending and apart: an overlap would be counted twice.
ScopeDocuments::ScopeDocuments(std::vector<Range> ranges) {
  for (const Range& range : ranges) count_ += range.last - range.first + 1;
  ranges_ = std::make_shared<const std::vector<Range>>(std::move(ranges));
}

Xapian::Query ScopeDocuments::query() const {
  if (empty()) return Xapian::Query::MatchNothing;
  // release() hands the new source over to Xapian's reference counting, so the query frees it.
  return Xapian::Query((new ScopeRanges(ranges_, count_))->release());
}

// With ranges 5-7 and 10-12, asking for 8 gives 10, 11 gives 11 and 13 gives 0, which is no valid
// document id. range_ only advances, so a smaller `docid` asked later could miss earlier ranges.
Xapian::docid ScopeDocuments::Cursor::first_from(Xapian::docid docid) {
  range_ = range_reaching(*ranges_, range_, docid);
  if (range_ >= ranges_->size()) return 0;
  return std::max(docid, (*ranges_)[range_].first);
}

Xapian::doccount ScopeDocuments::Cursor::mark(Xapian::docid first, Xapian::docid past,
                                              std::vector<std::uint64_t>& bits) {
  range_ = range_reaching(*ranges_, range_, first);
  Xapian::doccount marked = 0;
  // Walks with a local index and leaves range_ at the window's first range: a range that crosses
  // `past` is needed again by the next window.
  for (std::size_t r = range_; r < ranges_->size() && (*ranges_)[r].first < past; ++r) {
    // Bits [from, to) of the window, a word at a time.
    const Xapian::docid from = std::max((*ranges_)[r].first, first) - first;
    // Taken in 64 bits, since adding 1 to the largest 32-bit document id would wrap to 0.
    const Xapian::docid to = std::min<std::uint64_t>((*ranges_)[r].last, past - 1) + 1 - first;
    marked += to - from;
    // For a window from 100 and the range 160-170, bits 60 to 70 are set: four at the top of word
    // 0, then seven at the bottom of word 1.
    for (Xapian::docid bit = from; bit < to;) {
      const Xapian::docid word_end = std::min<Xapian::docid>(to, (bit / 64 + 1) * 64);
      const unsigned width = word_end - bit;
      // Shifting a 64-bit value by 64 is undefined, so a full word gets its mask separately.
      const std::uint64_t ones = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
      bits[bit / 64] |= ones << (bit % 64);
      bit = word_end;
    }
  }
  return marked;
}

namespace {

// The parts of the thread terms, by what follows the prefix: "-" (a negative id), each single
// digit alone, and each pair of leading digits. Every term of a decimal id falls in exactly one.
constexpr std::size_t kSingleDigits = 10;
constexpr std::size_t kDigitPairs = 100;
// 111 parts: 0 is "-", 1 to 10 are the single digits, 11 to 110 the pairs "00" to "99".
constexpr std::size_t kParts = 1 + kSingleDigits + kDigitPairs;

}  // namespace

std::size_t ThreadDocuments::part_count() {
  return kParts;
}

// `part` must be below part_count(). Part 8 reads the term for "7" alone, and part 53 the terms
// starting with "42" (53 - 1 - 10).
ThreadPostings ThreadDocuments::read_part(const Xapian::Database& index, std::size_t part) {
  std::string start(index_format::kThreadTermPrefix);
  bool single = false;
  if (part == 0) {
    start += '-';
  } else if (part <= kSingleDigits) {
    start += static_cast<char>('0' + (part - 1));
    single = true;
  } else {
    const std::size_t pair = part - 1 - kSingleDigits;
    start += static_cast<char>('0' + pair / 10);
    start += static_cast<char>('0' + pair % 10);
  }
  const std::size_t prefix_size = index_format::kThreadTermPrefix.size();
  ThreadPostings read;
  const auto add = [&](const std::string& name) {
    const std::string_view digits = std::string_view(name).substr(prefix_size);
    std::int64_t thread_id = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), thread_id);
    // A term whose rest is not wholly a number that fits 64 bits, such as "12x", is skipped.
    if (error != std::errc() || end != digits.data() + digits.size()) return;
    auto& [id, documents] = read.threads.emplace_back();
    id = thread_id;
    for (auto posting = index.postlist_begin(name); posting != index.postlist_end(name);
         ++posting) {
      documents.push_back(*posting);
    }
  };
  // Looked up as an exact term: walking the prefix "7" would also yield 70 to 79 and longer ids,
  // which the pair parts read.
  if (single) {
    if (index.term_exists(start)) add(start);
    return read;
  }
  for (auto term = index.allterms_begin(start); term != index.allterms_end(start); ++term) {
    add(*term);
  }
  return read;
}

ThreadDocuments ThreadDocuments::from_parts(const Xapian::Database& index,
                                            std::vector<ThreadPostings> parts) {
  return from_parts(index, index.get_revision(), std::move(parts));
}

ThreadDocuments ThreadDocuments::from_parts(const Xapian::Database& index, Xapian::rev read_at,
                                            std::vector<ThreadPostings> parts) {
  ThreadDocuments threads;
  threads.revision_ = read_at;
  // Indexed by document id, which starts at 1, so entry 0 stays unused.
  threads.slot_of_document_.assign(static_cast<std::size_t>(index.get_lastdocid()) + 1, kNoThread);
  for (const ThreadPostings& part : parts) {
    for (const auto& [thread_id, documents] : part.threads) {
      const std::uint32_t slot = threads.slot_for(thread_id);
      for (const Xapian::docid document : documents) {
        // A part read at a later revision may name documents past this index's last one. They are
        // dropped here, and follow() grows the table for them.
        if (document < threads.slot_of_document_.size()) {
          threads.slot_of_document_[document] = slot;
        }
      }
    }
  }
  return threads;
}

ThreadDocuments ThreadDocuments::read(const Xapian::Database& index) {
  std::vector<ThreadPostings> parts;
  parts.reserve(kParts);
  for (std::size_t part = 0; part < kParts; ++part) parts.push_back(read_part(index, part));
  return from_parts(index, std::move(parts));
}

void ThreadDocuments::follow(Xapian::rev from, Xapian::rev to,
                             const std::vector<DocumentThread>& changes) {
  if (revision_ != from) return;
  for (const DocumentThread& change : changes) {
    if (change.document >= slot_of_document_.size()) {
      // Deleting a document the table never reached leaves nothing to forget.
      if (!change.thread_id) continue;
      slot_of_document_.resize(static_cast<std::size_t>(change.document) + 1, kNoThread);
    }
    std::uint32_t& slot = slot_of_document_[change.document];
    const std::uint32_t now = change.thread_id ? slot_for(*change.thread_id) : kNoThread;
    if (slot == now) continue;  // an edit
    slot = now;
    // An append, past every run, extends the runs; anything else has them made again.
    const bool past_runs = runs_.empty() || runs_.back().last < change.document;
    // With current runs, a document past the last one had no thread before, so no existing run
    // needs splitting. After a last run 40-42 of slot 3, document 43 in slot 3 makes it 40-43,
    // while 44 in slot 5 opens a new run. Moving or deleting 41 instead drops the runs until the
    // next scope().
    if (!runs_current_ || now == kNoThread || !past_runs) {
      runs_current_ = false;
    } else if (!runs_.empty() && runs_.back().slot == now &&
               runs_.back().last + 1 == change.document) {
      runs_.back().last = change.document;
    } else {
      runs_.push_back(Run{change.document, change.document, now});
    }
  }
  revision_ = to;
}

// `next` is used only when the thread is new. Slots are never taken back, so they stay dense from
// 1 and can index a plain vector in scope().
std::uint32_t ThreadDocuments::slot_for(std::int64_t thread_id) {
  const auto next = static_cast<std::uint32_t>(slot_of_thread_.size() + 1);
  return slot_of_thread_.try_emplace(thread_id, next).first->second;
}

void ThreadDocuments::bring_runs_up_to_date() {
  if (runs_current_) return;
  runs_.clear();
  for (std::size_t document = 1; document < slot_of_document_.size(); ++document) {
    const std::uint32_t slot = slot_of_document_[document];
    // A document without a thread also ends a run: slots 1, 1, 0, 1, 2 for documents 1 to 5 give
    // runs 1-2, 4-4 and 5-5.
    if (slot == kNoThread) continue;
    const auto id = static_cast<Xapian::docid>(document);
    if (!runs_.empty() && runs_.back().slot == slot && runs_.back().last + 1 == id) {
      runs_.back().last = id;
    } else {
      runs_.push_back(Run{id, id, slot});
    }
  }
  runs_current_ = true;
}

// May rebuild runs_ without taking a lock, so it must not overlap another scope() or follow() on
// the same map. A thread id listed twice just sets the same flag again.
ScopeDocuments ThreadDocuments::scope(const std::vector<std::int64_t>& thread_ids) {
  std::vector<bool> wanted(slot_of_thread_.size() + 1, false);
  bool any = false;
  for (std::int64_t id : thread_ids) {
    if (auto found = slot_of_thread_.find(id); found != slot_of_thread_.end()) {
      wanted[found->second] = true;
      any = true;
    }
  }
  // Returns before the runs are made, as no known thread means no documents.
  if (!any) return {};
  bring_runs_up_to_date();
  std::vector<ScopeDocuments::Range> ranges;
  for (const Run& run : runs_) {
    if (!wanted[run.slot]) continue;
    // Runs of wanted threads that touch are one range.
    if (!ranges.empty() && ranges.back().last + 1 == run.first) {
      ranges.back().last = run.last;
    } else {
      ranges.push_back({run.first, run.last});
    }
  }
  return ScopeDocuments(std::move(ranges));
}

}  // namespace qm::index_scope
