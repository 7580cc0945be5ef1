#pragma once
// The ranked documents of a parsed query, best first, equal weights by message order.
//
// The engine's own match skips postings by upper bounds on each term's weight, and fetches every
// scored document's length from the index as it goes; most of a query's time went there. A query
// of plain terms joined by OR (what a search box gives, or a whole chat message) is instead
// walked here in document order, window by window of consecutive ids (index_bounds.h): a window
// whose terms cannot add up to the `most`-th best score so far is passed over without reading a
// posting of it, and within a window, terms that cannot lift a document to that score on their
// own are only looked up for documents the others brought (MaxScore). The documents left are
// summed in the engine's own order of terms and ordered as it orders them, so the answer is its
// full evaluation to the last bit (its skipping match has been seen to leave out a document that
// outscores the last one it kept). Any other query shape is matched by the
// engine alone, and so is the first query after an index that keeps no bounds moved to another
// revision unannounced (no length known yet, and every list to read whole).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <xapian.h>

#include "knowledge/index_bounds.h"
#include "knowledge/index_reader_helpers.h"
#include "knowledge/index_recent.h"
#include "knowledge/index_scope.h"

namespace qm::retrieval_match {

// What scoring keeps from one query to the next for one open index: document lengths and order
// keys and each term's bounds, read on first use and forgotten when the index moves to another
// revision (unless told which documents the move rewrote), and the room a query's walk writes to.
class Scratch {
 public:
  // Lengths are known only for the revision they were read at: false when the index is at
  // another revision than the one before (every length forgotten).
  bool bring_to(const Xapian::Database& index);
  // The index moved from revision `from` to `to` by rewriting just these documents (others may
  // be gone): the other lengths stay known. Nothing changes when the lengths held are not of
  // revision `from`.
  void follow(Xapian::rev from, Xapian::rev to, const std::vector<Xapian::docid>& rewritten);
  void forget();
  // Lengths read ahead at revision `read_at`, by document id (kUnknown where not read), for a
  // scratch that holds none yet (otherwise they are let go): from `read_at` on, as a search would
  // have read them.
  void take_lengths(Xapian::rev read_at, std::vector<Xapian::termcount> lengths);

  static constexpr Xapian::termcount kUnknown = ~Xapian::termcount{0};
  // By document id, kUnknown where not read.
  std::vector<Xapian::termcount>& lengths() { return lengths_; }

  // The windows' size of the bounds kept; bounds kept for another size are forgotten.
  void use_window(Xapian::docid window_size);
  Xapian::docid window() const { return window_; }

  // One term's bounds, as the index keeps them or as read from its postings; they cover every
  // posting a rewrite added. None when not read at this revision.
  const index_bounds::TermBounds* bounds(const std::string& term) const;
  const index_bounds::TermBounds& keep_bounds(const std::string& term,
                                              index_bounds::TermBounds bounds);

  // Per block of a term's bounds, no posting of the block weighs a greater share of the term's
  // factor, for documents of a mean length given as its inverse: the shares worked out for the
  // bounds kept and a length factor from `lowest` up to `length_factor` (they bound those of every
  // greater one); none when not.
  const std::vector<double>* block_shares(const std::string& term, double lowest,
                                          double length_factor) const;
  const std::vector<double>& keep_block_shares(const std::string& term, double length_factor,
                                               std::vector<double> shares);

  // A document's message order key (its order slot), none when not read at this revision.
  const std::string* order_key(Xapian::docid document) const;
  void keep_order_key(Xapian::docid document, std::string key);

  // A document that may reach the top of a query, its weight per term from `first_part` on in
  // `parts` (up to the next candidate's).
  struct Candidate {
    Xapian::docid document = 0;
    double score = 0;
    std::size_t first_part = 0;
  };
  struct Part {
    std::size_t term = 0;  // the walked term, by its place in the walk
    double weight = 0;
  };
  std::vector<Candidate> candidates;
  std::vector<Part> parts;
  std::vector<double> best;

 private:
  // The documents rewritten since, each a posting of its terms' bounds.
  void take_rewrites(const Xapian::Database& index);
  // Every term's bounds, and what was worked out from them.
  void forget_bounds();
  // The bounds of `term` were raised in `window`: so is its share there, if kept.
  void raise_share(const std::string& term, const index_bounds::TermBounds& bounds,
                   std::uint32_t window);

  bool held_ = false;
  Xapian::rev revision_ = 0;
  std::vector<Xapian::termcount> lengths_;  // kUnknown until read
  Xapian::docid window_ = index_bounds::Layout{}.window;
  std::unordered_map<std::string, index_bounds::TermBounds> bounds_;
  struct BlockShares {
    double length_factor = 0;
    std::vector<double> shares;
  };
  std::unordered_map<std::string, BlockShares> shares_;  // of the bounds kept
  std::size_t points_kept_ = 0;
  std::unordered_map<Xapian::docid, std::string> order_keys_;
  std::vector<Xapian::docid> rewritten_;  // since the bounds were last brought up to date
};

// A walk over this many postings in all is shared with the helpers, when given: below it, their
// waking costs about what they save.
inline constexpr std::uint64_t kLeastPostingsShared = 1'000'000;

// At most `most` documents of `query` (most >= 1) with the message index's weighting and order,
// only documents of `scope` when one is given (the walk steps over the others). A walk over at
// least `least_postings_shared` postings is shared with `helpers` (handles on `index`'s folder),
// when given; otherwise it runs on the calling thread alone. Throws the engine's errors.
//
// With `recent` (messages kept beside the index, index_recent.h), the answer is that of an index
// that holds them: the documents they replace are passed over, and they are weighed with the
// rest, those of `recent.threads` only when given. A kept document is answered by an id past the
// index's last (recent_document_of). Only a query of plain terms without a scope filter of the
// engine's can be answered so: the caller writes them into the index before any other.
struct Ranked {
  Xapian::docid document = 0;
  double weight = 0;
  bool operator==(const Ranked&) const = default;
};
struct Recent {
  const index_recent::RecentDocuments* documents = nullptr;
  const std::unordered_set<std::int64_t>* threads = nullptr;
};
std::vector<Ranked> best_matches(const Xapian::Database& index, Scratch& scratch,
                                 const Xapian::Query& query, Xapian::doccount most,
                                 const index_scope::ScopeDocuments* scope = nullptr,
                                 index_reader::HelperThreads* helpers = nullptr,
                                 std::uint64_t least_postings_shared = kLeastPostingsShared,
                                 Recent recent = {});

// Whether best_matches can answer `query` with messages kept beside the index.
bool answers_with_recent(const Xapian::Query& query);

// The kept document that best_matches answered as `document`; none for a document of the index.
const index_recent::RecentDocument* recent_document_of(const Xapian::Database& index,
                                                       const index_recent::RecentDocuments& recent,
                                                       Xapian::docid document);

}  // namespace qm::retrieval_match
