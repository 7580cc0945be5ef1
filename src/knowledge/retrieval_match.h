#pragma once
// The ranked documents of a parsed query, best first, equal weights by message order.
//
// The engine's own match skips postings by upper bounds on each term's weight, and fetches every
// scored document's length from the index as it goes; most of a query's time went there. A query
// of plain terms joined by OR (what a search box gives) is instead scored over every posting of
// its terms, with the lengths kept between queries, to find the few documents that can reach the
// top `most`. The engine then sums and orders just those, given each term's weights in them, so
// the sums and the order are its own, and the answer is its full evaluation (its skipping match
// has been seen to leave out a document that outscores the last one it kept). Any other query
// shape, and the first query after the index moved to another revision by other means than a
// sync that named the documents it rewrote (no length known yet), is matched by the engine alone.

#include <cstdint>
#include <memory>
#include <vector>

#include <xapian.h>

#include "knowledge/index_reader_helpers.h"

namespace qm::retrieval_match {

// What scoring keeps from one query to the next for one open index: document lengths, read on
// first use and forgotten when the index moves to another revision (unless told which documents
// the move rewrote), and a score per document.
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

  static constexpr Xapian::termcount kUnknown = ~Xapian::termcount{0};
  // The lengths as they are now, by document id (kUnknown where not read), for a search's
  // threads to read while this thread goes on; what they learn comes back through `learn`.
  std::shared_ptr<const std::vector<Xapian::termcount>> lengths() const { return lengths_; }
  void learn(const std::vector<std::pair<Xapian::docid, Xapian::termcount>>& read);

  std::vector<double> scores;        // by document id; zero outside a query
  std::vector<char> touched;         // by document id; set while a query scores it
  std::vector<Xapian::docid> order;  // the documents a query touched
  // Per term of a query: (document, weight) in increasing document order.
  std::vector<std::vector<std::pair<Xapian::docid, double>>> postings;

 private:
  // The lengths to write to: copied first while a search's thread may still read them.
  std::vector<Xapian::termcount>& own_lengths();

  bool held_ = false;
  Xapian::rev revision_ = 0;
  std::shared_ptr<std::vector<Xapian::termcount>> lengths_;  // kUnknown until read
};

// At most `most` documents of `query` (most >= 1) with the message index's weighting and order.
// With helpers (aimed at `index`), long posting lists are read by several threads at once.
// Throws the engine's errors.
Xapian::MSet best_matches(const Xapian::Database& index, Scratch& scratch,
                          const Xapian::Query& query, Xapian::doccount most,
                          index_reader::HelperThreads* helpers = nullptr);

}  // namespace qm::retrieval_match
