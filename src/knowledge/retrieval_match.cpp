#include "knowledge/retrieval_match.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "knowledge/index_format.h"

namespace qm::retrieval_match {
namespace {

// The weighting's parameters (index_format::make_weight).
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kMinNormalisedLength = 0.5;

// A walk's scores are summed in another order than the engine's, and differ from its sums by a
// few units in the last place: a document within this share of the cut is summed again as the
// engine sums.
constexpr double kCutMargin = 1e-9;

// The engine adds up a document's weights per term of an OR of many terms along a tree of pairs it
// builds from the terms' frequencies, as in building a Huffman code: the two least frequent
// first, a pair then as frequent as two independent terms would be in `documents`, rounded to a
// count. Sums in another order differ from its own by a few units in the last place (and a tie
// by message order then goes another way), so the tree is built here as the engine builds it:
// with the same heap operations and comparisons, on the terms in the order it meets them.
class SumTree {
 public:
  SumTree(const std::vector<Xapian::doccount>& frequencies, Xapian::doccount documents)
      : leaves_(frequencies.size()), estimates_(frequencies.begin(), frequencies.end()) {
    if (leaves_ < 2) return;
    std::vector<std::size_t> heap(leaves_);
    for (std::size_t i = 0; i < leaves_; ++i) heap[i] = i;
    // The least frequent on top.
    const auto more_frequent = [&](std::size_t a, std::size_t b) {
      return estimates_[a] > estimates_[b];
    };
    std::make_heap(heap.begin(), heap.end(), more_frequent);
    while (true) {
      const std::size_t right = heap.front();
      std::pop_heap(heap.begin(), heap.end(), more_frequent);
      heap.pop_back();
      const std::size_t left = heap.front();
      const std::size_t pair = estimates_.size();
      pairs_.push_back({left, right});
      estimates_.push_back(pair_estimate(estimates_[left], estimates_[right], documents));
      if (heap.size() == 1) return;
      std::pop_heap(heap.begin(), heap.end(), more_frequent);
      heap.back() = pair;
      std::push_heap(heap.begin(), heap.end(), more_frequent);
    }
  }

  // The sum of `weights` (by term, of the terms marked in `present`) as the engine makes it.
  // `weights` and `present` have room for every node of the tree (nodes()).
  double sum(std::vector<double>& weights, std::vector<char>& present) const {
    for (std::size_t p = 0; p < pairs_.size(); ++p) {
      const auto [left, right] = pairs_[p];
      const std::size_t node = leaves_ + p;
      present[node] = present[left] || present[right];
      if (present[left] && present[right]) {
        weights[node] = weights[left] + weights[right];
      } else {
        weights[node] = present[left] ? weights[left] : weights[right];
      }
    }
    return weights[pairs_.empty() ? 0 : leaves_ + pairs_.size() - 1];
  }
  std::size_t nodes() const { return estimates_.size(); }

 private:
  static Xapian::doccount pair_estimate(Xapian::doccount left, Xapian::doccount right,
                                        Xapian::doccount documents) {
    if (documents == 0) return 0;
    const double l = left, r = right;
    const double estimate = l + r - (l * r / documents);
    return static_cast<Xapian::doccount>(estimate + 0.5);
  }

  std::size_t leaves_;
  std::vector<Xapian::doccount> estimates_;                 // of the leaves, then of each pair
  std::vector<std::pair<std::size_t, std::size_t>> pairs_;  // in the order built
};

// The engine's own match, ties by message order.
Xapian::MSet engine_matches(const Xapian::Database& index, const Xapian::Query& query,
                            Xapian::doccount most) {
  Xapian::Enquire enquire(index);
  enquire.set_query(query);
  enquire.set_weighting_scheme(index_format::make_weight());
  enquire.set_sort_by_relevance_then_value(index_format::kMessageOrderSlot, false);
  return enquire.get_mset(0, most);
}

// The terms of a query made only of terms joined by OR; false for any other shape.
bool plain_terms(const Xapian::Query& query, std::vector<std::string>& terms) {
  if (query.get_type() == Xapian::Query::LEAF_TERM) {
    terms.push_back(*query.get_terms_begin());
    return true;
  }
  if (query.get_type() != Xapian::Query::OP_OR) return false;
  for (std::size_t i = 0; i < query.get_num_subqueries(); ++i) {
    if (!plain_terms(query.get_subquery(i), terms)) return false;
  }
  return true;
}

// What share of its term's factor one posting weighs.
double share_of(Xapian::termcount wdf, Xapian::termcount length, double length_factor) {
  const double normalised =
      std::max(static_cast<double>(length) * length_factor, kMinNormalisedLength);
  const double w = wdf;
  return w / (kK1 * (normalised * kB + (1 - kB)) + w);
}

// The weight of one term in one document as the engine's BM25 computes it (a term once in the
// query), to the last bit: the same operations in the same order.
struct TermWeight {
  double factor = 0;
  double length_factor = 0;
  double of(Xapian::termcount wdf, Xapian::termcount length) const {
    return factor * share_of(wdf, length, length_factor);
  }
};

TermWeight term_weight(double documents, double term_frequency, double average_length) {
  double odds = (documents - term_frequency + 0.5) / (term_frequency + 0.5);
  if (odds < 2) odds = odds * 0.5 + 1;
  double factor = std::log(odds);
  constexpr double kWqf = 1, kK3 = 1;
  factor *= (kK3 + 1) * kWqf / (kK3 + kWqf);
  factor *= kK1 + 1;
  return {factor, average_length != 0 ? 1 / average_length : 0};
}

// A bound is raised by this share over the weight it bounds: sums in another order differ by a
// few units in the last place, which must never let a bound fall below what it bounds.
constexpr double kBoundMargin = 1e-12;

constexpr Xapian::docid kPast = ~Xapian::docid{0};  // a walk past a term's last posting
// Windows of at most this many documents are read a term at a time (Walk::walk_window_at_once),
// with a scope those it holds at least this share of (one in so many).
constexpr Xapian::docid kMostSlotsAtOnce = 1 << 16;
constexpr Xapian::docid kLeastShareInScope = 8;
constexpr std::uint32_t kNoWindow = ~std::uint32_t{0};

// One term of a query as the walk goes along its postings and its bounds' windows.
struct WalkedTerm {
  std::size_t position = 0;  // among the query's terms
  TermWeight weight;
  const index_bounds::TermBounds* bounds = nullptr;
  const std::vector<double>* shares = nullptr;  // of its factor, per block (block_shares)
  std::size_t block = 0;                   // the first of its blocks not before the window walked
  std::uint32_t block_window = kNoWindow;  // the window of `block`; none past the last block
  double window_bound = 0;  // no document of the window walked weighs more for this term
  Xapian::PostingIterator at, end;
  Xapian::docid current = kPast;  // the document `at` is on

  void moved() { current = at == end ? kPast : *at; }
  void at_block(std::size_t first) {
    block = first;
    block_window = block < bounds->blocks.size() ? bounds->blocks[block].window : kNoWindow;
  }
  void bring_to(Xapian::docid document) {
    if (current < document) {
      at.skip_to(document);
      moved();
    }
  }
};

// No posting of the block weighs a greater share of the term's factor: the weight grows with the
// within-document frequency and falls with the length, so it is greatest at a point of the
// frontier. Which point does not depend on the factor, and the factor times the greatest share
// bounds every weight as the greatest weight does (a product with the same factor keeps the
// order). The share only falls as the length factor grows, each step rounded the same way: a
// share worked out for one length factor bounds those of every greater one.
double block_share(const index_bounds::Block& block, double length_factor) {
  double most = 0;
  for (const auto& point : block.frontier)
    most = std::max(most, share_of(point.wdf, point.length, length_factor));
  return most;
}

std::vector<double> block_shares(const index_bounds::TermBounds& bounds, double length_factor) {
  std::vector<double> shares;
  shares.reserve(bounds.blocks.size());
  for (const auto& block : bounds.blocks) shares.push_back(block_share(block, length_factor));
  return shares;
}

// The shares are worked out for a length factor this much below the index's: they stay bounds
// while the mean length grows by less (each sync moves it a little), and are that much looser.
constexpr double kLengthFactorSlack = 1e-3;

// What a walk keeps of its best scores: the `most` best so far, and the cut below which a
// document can no longer reach them.
// A walk in parts shares the highest of their cuts: each is at most the final cut, and a part
// that starts with it weighs fewer documents on the way to its own.
class Best {
 public:
  Best(std::vector<double>& scores, Xapian::doccount most, std::atomic<double>* shared_cut)
      : scores_(scores), most_(most), shared_cut_(shared_cut) {
    scores_.clear();
  }
  double cut() const {
    return shared_cut_ ? std::max(cut_, shared_cut_->load(std::memory_order_relaxed)) : cut_;
  }
  void add(double score) {
    if (scores_.size() < most_) {
      scores_.push_back(score);
      std::push_heap(scores_.begin(), scores_.end(), std::greater<>());
    } else if (score > scores_.front()) {
      std::pop_heap(scores_.begin(), scores_.end(), std::greater<>());
      scores_.back() = score;
      std::push_heap(scores_.begin(), scores_.end(), std::greater<>());
    }
    if (scores_.size() < most_) return;
    cut_ = scores_.front() * (1 - kCutMargin);
    if (!shared_cut_) return;
    double shared = shared_cut_->load(std::memory_order_relaxed);
    while (shared < cut_ &&
           !shared_cut_->compare_exchange_weak(shared, cut_, std::memory_order_relaxed)) {
    }
  }

 private:
  std::vector<double>& scores_;  // least first (a heap)
  Xapian::doccount most_;
  std::atomic<double>* shared_cut_;
  double cut_ = -std::numeric_limits<double>::infinity();
};

// What a walk over some windows found: the documents that may reach the top, each with its weight
// per term, and its best scores.
struct Found {
  std::vector<Scratch::Candidate>& candidates;
  std::vector<Scratch::Part>& parts;
  std::vector<double>& best;
};

// The walk of one query over the windows [first_window, past_window): the documents that may
// reach the top `most`, each with its weight per term. Every document left out is below the
// final cut, so the answer is that of weighing every posting.
class Walk {
 public:
  Walk(std::vector<WalkedTerm>& terms, Xapian::doccount most, Found found,
       std::vector<Xapian::termcount>& lengths, Xapian::docid window_size,
       index_scope::ScopeDocuments::Cursor* scope, const index_recent::RecentDocuments* recent,
       std::atomic<double>* shared_cut = nullptr)
      : terms_(terms),
        found_(found),
        lengths_(lengths),
        window_size_(window_size),
        best_(found.best, most, shared_cut),
        scope_(scope),
        recent_(recent && !recent->replaced_documents().empty() ? recent : nullptr) {
    found.candidates.clear();
    found.parts.clear();
    present_.reserve(terms.size());
    below_.reserve(terms.size() + 1);
  }

  // Window after window that any term has postings in, in increasing order.
  void run(std::uint32_t first_window = 0, std::uint32_t past_window = kNoWindow) {
    const std::uint64_t size = window_size_;
    for (std::uint32_t window = first_window;;) {
      window = next_window(window);
      if (window >= past_window) return;
      const auto first = static_cast<Xapian::docid>(std::max<std::uint64_t>(1, window * size));
      const auto past = static_cast<Xapian::docid>(
          std::min<std::uint64_t>(kPast, (window + std::uint64_t{1}) * size));
      if (scope_) {
        const Xapian::docid allowed = scope_->first_from(first);
        if (allowed == 0) return;
        if (allowed >= past) {
          window = static_cast<std::uint32_t>(allowed / size);
          continue;
        }
      }
      if (weigh_window(window) >= best_.cut()) {
        if (window_size_ > kMostSlotsAtOnce) {
          if (!walk_window(first, past)) return;
        } else if (!scope_) {
          walk_window_at_once(first, past, false);
        } else {
          // A window the scope leaves few documents of is walked by skipping to them.
          if (in_scope_.empty()) in_scope_.assign((window_size_ + 63) / 64, 0);
          std::fill(in_scope_.begin(), in_scope_.end(), 0);
          index_scope::ScopeDocuments::Cursor marker = *scope_;
          if (marker.mark(first, past, in_scope_) * kLeastShareInScope < window_size_) {
            if (!walk_window(first, past)) return;
          } else {
            walk_window_at_once(first, past, true);
          }
        }
      }
      if (window == kNoWindow - 1) return;
      ++window;
    }
  }

 private:
  // The first window from `window` on that a term has a block in.
  std::uint32_t next_window(std::uint32_t window) {
    std::uint32_t next = kNoWindow;
    for (WalkedTerm& term : terms_) {
      if (term.block_window < window) {
        const auto& blocks = term.bounds->blocks;
        std::size_t block = term.block;
        while (block < blocks.size() && blocks[block].window < window) ++block;
        term.at_block(block);
      }
      next = std::min(next, term.block_window);
    }
    return next;
  }

  // The terms with postings in the window, by increasing bound there, and what the bounds of
  // those before each add up to; answers what all of them add up to.
  double weigh_window(std::uint32_t window) {
    present_.clear();
    for (std::size_t i = 0; i < terms_.size(); ++i) {
      WalkedTerm& term = terms_[i];
      if (term.block_window != window) continue;
      term.window_bound = term.weight.factor * (*term.shares)[term.block] * (1 + kBoundMargin);
      present_.push_back(i);
    }
    std::sort(present_.begin(), present_.end(), [&](std::size_t a, std::size_t b) {
      return terms_[a].window_bound < terms_[b].window_bound;
    });
    below_.assign(1, 0.0);
    for (std::size_t i : present_) below_.push_back(below_.back() + terms_[i].window_bound);
    return below_.back();
  }

  // A MaxScore walk of the documents [first, past): once the cut is beyond what the lowest
  // terms' bounds add up to, their postings are only looked up (the engine skips to them) for
  // documents another term brought, and a document is left as soon as what its remaining terms
  // could add cannot bring it to the cut. False when the scope holds nothing further.
  bool walk_window(Xapian::docid first, Xapian::docid past) {
    const std::size_t count = present_.size();
    std::size_t first_essential = essential_from(0);
    // The essential terms' documents side by side, in the order of `present_`: each document of
    // the walk is found across all of them. A term left out of the essential ones never comes
    // back within the window.
    docs_.resize(count);
    for (std::size_t k = first_essential; k < count; ++k) {
      WalkedTerm& term = terms_[present_[k]];
      term.bring_to(first);
      docs_[k] = term.current;
    }
    auto& lengths = lengths_;
    auto& parts = found_.parts;
    for (;;) {
      Xapian::docid document = kPast;
      for (std::size_t k = first_essential; k < count; ++k) document = std::min(document, docs_[k]);
      if (document >= past) return true;
      if (scope_) {
        // Outside the scope: every term goes on to the scope's next document.
        const Xapian::docid allowed = scope_->first_from(document);
        if (allowed == 0) return false;
        if (allowed != document) {
          if (allowed >= past) return true;
          for (std::size_t k = first_essential; k < count; ++k) {
            WalkedTerm& term = terms_[present_[k]];
            term.bring_to(allowed);
            docs_[k] = term.current;
          }
          continue;
        }
      }

      Xapian::termcount length = lengths[document];
      const std::size_t first_part = parts.size();
      double score = 0;
      for (std::size_t k = first_essential; k < count; ++k) {
        if (docs_[k] != document) continue;
        WalkedTerm& term = terms_[present_[k]];
        if (length == Scratch::kUnknown) length = lengths[document] = term.at.get_doclength();
        const double part = term.weight.of(term.at.get_wdf(), length);
        score += part;
        parts.push_back({present_[k], part});
        ++term.at;
        term.moved();
        docs_[k] = term.current;
      }
      finish(document, score, length, first_part, first_essential);
      first_essential = essential_from(first_essential);
    }
  }

  // The first of the terms present, from `first` on, whose bound and those of the terms below it
  // add up to the cut: the terms below it cannot bring a document there on their own.
  std::size_t essential_from(std::size_t first) const {
    while (first < present_.size() && below_[first + 1] < best_.cut()) ++first;
    return first;
  }

  // A document the essential terms weighed at `score`, its weights in the parts from `first_part`
  // on: the terms below them are looked up, from the greatest bound down, while it can still
  // reach the cut, and a document that reaches it is kept with its weights.
  void finish(Xapian::docid document, double score, Xapian::termcount length,
              std::size_t first_part, std::size_t first_essential) {
    auto& parts = found_.parts;
    for (std::size_t k = first_essential; k-- > 0;) {
      if (score + below_[k + 1] < best_.cut()) {
        parts.resize(first_part);
        return;
      }
      WalkedTerm& term = terms_[present_[k]];
      term.bring_to(document);
      if (term.current != document) continue;
      const double part = term.weight.of(term.at.get_wdf(), length);
      score += part;
      parts.push_back({present_[k], part});
    }
    // A document that a message kept beside the index replaces counts for nothing.
    if (score < best_.cut() || (recent_ && recent_->replaced(document))) {
      parts.resize(first_part);
      return;
    }
    found_.candidates.push_back({document, score, first_part});
    best_.add(score);
  }

  // The same walk of a window, its essential terms read one after the other: every posting (of
  // a document `in_scope_` holds, when scoped) adds its weight to its document's slot, and the
  // documents are then taken in order as above. A long query has many essential terms, and
  // finding each document across all of them cost more than reading their postings.
  void walk_window_at_once(Xapian::docid first, Xapian::docid past, bool scoped) {
    const std::size_t count = present_.size();
    std::size_t first_essential = essential_from(0);
    if (sums_.empty()) {
      sums_.assign(window_size_, 0.0);
      hits_.assign(window_size_, 0);
      touched_.assign((window_size_ + 63) / 64, 0);
    }
    weights_.clear();
    auto& lengths = lengths_;
    for (std::size_t k = first_essential; k < count; ++k) {
      WalkedTerm& term = terms_[present_[k]];
      term.bring_to(first);
      for (; term.current < past; ++term.at, term.moved()) {
        const Xapian::docid document = term.current;
        const std::uint32_t slot = document - first;
        if (scoped && (in_scope_[slot / 64] >> (slot % 64) & 1) == 0) continue;
        Xapian::termcount length = lengths[document];
        if (length == Scratch::kUnknown) length = lengths[document] = term.at.get_doclength();
        const double part = term.weight.of(term.at.get_wdf(), length);
        if (hits_[slot]++ == 0) touched_[slot / 64] |= std::uint64_t{1} << (slot % 64);
        sums_[slot] += part;
        weights_.push_back({slot, {present_[k], part}});
      }
    }
    // Each document's weights side by side, by the order of its terms as read.
    std::uint32_t placed = 0;
    each_slot_read([&](std::uint32_t slot) {
      const std::uint32_t hits = hits_[slot];
      hits_[slot] = placed;
      placed += hits;
    });
    by_document_.resize(weights_.size());
    for (const auto& [slot, part] : weights_) by_document_[hits_[slot]++] = part;

    auto& parts = found_.parts;
    std::uint32_t next_weight = 0;
    each_slot_read([&](std::uint32_t slot) {
      const Xapian::docid document = first + slot;
      double score = sums_[slot];
      const std::uint32_t own_weights = next_weight;
      next_weight = hits_[slot];
      sums_[slot] = 0;
      hits_[slot] = 0;
      if (score + below_[first_essential] < best_.cut()) return;
      const std::size_t first_part = parts.size();
      parts.insert(parts.end(), by_document_.begin() + own_weights,
                   by_document_.begin() + next_weight);
      finish(document, score, lengths[document], first_part, first_essential);
    });
    std::fill(touched_.begin(), touched_.end(), 0);
  }

  // Every slot of the window read, in increasing order.
  template <class Slot>
  void each_slot_read(Slot&& slot) const {
    for (std::size_t word = 0; word < touched_.size(); ++word) {
      for (std::uint64_t bits = touched_[word]; bits != 0; bits &= bits - 1)
        slot(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
    }
  }

  std::vector<WalkedTerm>& terms_;
  Found found_;
  std::vector<Xapian::termcount>& lengths_;
  Xapian::docid window_size_;
  Best best_;
  index_scope::ScopeDocuments::Cursor* scope_;
  const index_recent::RecentDocuments* recent_;
  std::vector<std::size_t> present_;  // terms with postings in the window walked
  std::vector<double> below_;         // their window bounds, summed, before each
  std::vector<Xapian::docid> docs_;   // the document each essential term is on, as `present_`
  // The window read at once: by slot (document - first), the weights summed and how many terms
  // read it (then where its weights end); the slots read, and each weight read with its slot,
  // then in slot order.
  std::vector<double> sums_;
  std::vector<std::uint32_t> hits_;
  std::vector<std::uint64_t> touched_;   // a bit per slot
  std::vector<std::uint64_t> in_scope_;  // a bit per slot of the window, set for its scope's
  std::vector<std::pair<std::uint32_t, Scratch::Part>> weights_;
  std::vector<Scratch::Part> by_document_;
};

// The walk in parts of consecutive windows, each on its own thread's handle (a long query's
// postings are most of its time). Each part keeps its own best scores, so every part keeps every
// document of the final top (their cuts shared); the parts write the lengths they read into the
// kept lengths, each those of its own documents, and are waited for (no part runs once the match
// has its answer).
constexpr std::size_t kWalkParts = 8;

// The bounds a query's new terms keep in the index, and their shares, a term a part: a chat
// message's first turns bring dozens of terms not searched before, each a read of its bounds
// and a pass over its blocks.
struct NewTermBounds {
  std::optional<index_bounds::TermBounds> bounds;  // none where the index keeps none
  std::vector<double> shares;
};

class NewTermBoundsJob final : public index_reader::SharedJob<NewTermBounds> {
 public:
  NewTermBoundsJob(std::vector<std::string> terms, double length_factor)
      : SharedJob(terms.size()), terms_(std::move(terms)), length_factor_(length_factor) {}
  NewTermBounds answer(std::size_t i, const Xapian::Database& index) const override {
    NewTermBounds read;
    read.bounds = index_bounds::stored_bounds(index, terms_[i]);
    if (read.bounds) read.shares = block_shares(*read.bounds, length_factor_);
    return read;
  }

 private:
  const std::vector<std::string> terms_;
  const double length_factor_;
};

// At least this many new terms are read on the helpers: fewer are read before they wake.
constexpr std::size_t kLeastNewTermsShared = 8;

// The bounds of the query's terms the index keeps and `scratch` does not yet, read on the helpers
// when there are many, and kept with their shares as best_matches would work them out itself.
void keep_new_bounds(const Xapian::Database& index, Scratch& scratch,
                     const std::vector<std::string>& terms, double documents, double average_length,
                     index_reader::HelperThreads& helpers) {
  std::vector<std::string> new_terms;
  for (const std::string& term : terms) {
    if (scratch.bounds(term) || index.get_termfreq(term) == 0) continue;
    if (std::find(new_terms.begin(), new_terms.end(), term) == new_terms.end()) {
      new_terms.push_back(term);
    }
  }
  if (new_terms.size() < kLeastNewTermsShared) return;
  const double length_factor =
      term_weight(documents, 1, average_length).length_factor * (1 - kLengthFactorSlack);
  const std::shared_ptr<index_reader::SharedJob<NewTermBounds>> job =
      std::make_shared<NewTermBoundsJob>(new_terms, length_factor);
  auto read = helpers.share(job, index);
  for (std::size_t i = 0; i < new_terms.size(); ++i) {
    if (!read[i].bounds) continue;  // read from the postings by the walk, on this thread
    scratch.keep_bounds(new_terms[i], std::move(*read[i].bounds));
    scratch.keep_block_shares(new_terms[i], length_factor, std::move(read[i].shares));
  }
}

struct WalkedPart {
  std::vector<Scratch::Candidate> candidates;
  std::vector<Scratch::Part> parts;
  std::vector<double> best;
  bool failed = false;  // the engine failed on the helper's handle
};

class WalkJob final : public index_reader::SharedJob<WalkedPart> {
 public:
  WalkJob(const std::vector<WalkedTerm>& terms, const std::vector<const std::string*>& names,
          Xapian::doccount most, std::vector<Xapian::termcount>& lengths, Xapian::docid window_size,
          const index_scope::ScopeDocuments* scope, const index_recent::RecentDocuments* recent,
          std::uint32_t windows)
      : SharedJob(kWalkParts),
        terms_(terms),
        names_(names),
        most_(most),
        lengths_(lengths),
        window_size_(window_size),
        scope_(scope),
        recent_(recent),
        windows_(windows) {}

  WalkedPart answer(std::size_t i, const Xapian::Database& index) const override {
    return walk_part(i, index, /*rethrow=*/false);
  }

  WalkedPart walk_part(std::size_t i, const Xapian::Database& index, bool rethrow) const {
    WalkedPart found;
    try {
      const auto first = static_cast<std::uint32_t>(std::uint64_t{windows_} * i / kWalkParts);
      const std::uint32_t past =
          i + 1 == kWalkParts
              ? kNoWindow
              : static_cast<std::uint32_t>(std::uint64_t{windows_} * (i + 1) / kWalkParts);
      std::vector<WalkedTerm> terms = terms_;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        WalkedTerm& term = terms[t];
        term.at_block(term.bounds->first_block_from(first));
        term.at = index.postlist_begin(*names_[t]);
        term.end = index.postlist_end(*names_[t]);
        term.moved();
      }
      std::optional<index_scope::ScopeDocuments::Cursor> cursor;
      if (scope_) cursor.emplace(*scope_);
      Walk(terms, most_, {found.candidates, found.parts, found.best}, lengths_, window_size_,
           cursor ? &*cursor : nullptr, recent_, &shared_cut_)
          .run(first, past);
    } catch (...) {
      if (rethrow) throw;
      found = {};
      found.failed = true;
    }
    return found;
  }

 private:
  const std::vector<WalkedTerm>& terms_;
  const std::vector<const std::string*>& names_;
  Xapian::doccount most_;
  std::vector<Xapian::termcount>& lengths_;
  Xapian::docid window_size_;
  const index_scope::ScopeDocuments* scope_;
  const index_recent::RecentDocuments* recent_;
  std::uint32_t windows_;
  mutable std::atomic<double> shared_cut_{-std::numeric_limits<double>::infinity()};
};

// The message order key of a document, kept between queries.
std::string order_key_of(const Xapian::Database& index, Scratch& scratch, Xapian::docid document) {
  if (const std::string* key = scratch.order_key(document)) return *key;
  std::string key = index.get_document(document).get_value(index_format::kMessageOrderSlot);
  scratch.keep_order_key(document, key);
  return key;
}

// The `most` best, ties by message order: as the engine orders them. Only ties read the order
// (`recent_keys`: those of the kept documents, by their ids past the index's last).
std::vector<Ranked> best_of(const Xapian::Database& index, Scratch& scratch,
                            std::vector<Ranked> ranked, Xapian::doccount most,
                            const std::vector<const std::string*>& recent_keys) {
  const Xapian::docid last = index.get_lastdocid();
  const auto key_of = [&](Xapian::docid document) {
    return document > last ? *recent_keys[document - last - 1]
                           : order_key_of(index, scratch, document);
  };
  std::sort(ranked.begin(), ranked.end(),
            [](const Ranked& a, const Ranked& b) { return a.weight > b.weight; });
  std::vector<std::pair<std::string, Ranked>> tied;
  for (std::size_t first = 0; first < std::min<std::size_t>(most, ranked.size());) {
    std::size_t past = first + 1;
    while (past < ranked.size() && ranked[past].weight == ranked[first].weight) ++past;
    if (past - first > 1) {
      tied.clear();
      for (std::size_t i = first; i < past; ++i)
        tied.emplace_back(key_of(ranked[i].document), ranked[i]);
      std::sort(tied.begin(), tied.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = first; i < past; ++i) ranked[i] = tied[i - first].second;
    }
    first = past;
  }
  if (ranked.size() > most) ranked.resize(most);
  return ranked;
}

}  // namespace

bool answers_with_recent(const Xapian::Query& query) {
  std::vector<std::string> terms;
  return plain_terms(query, terms);
}

const index_recent::RecentDocument* recent_document_of(const Xapian::Database& index,
                                                       const index_recent::RecentDocuments& recent,
                                                       Xapian::docid document) {
  const Xapian::docid last = index.get_lastdocid();
  if (document <= last || document - last > recent.kept().size()) return nullptr;
  return &std::next(recent.kept().begin(), document - last - 1)->second;
}

namespace {

std::vector<Ranked> ranked_of(const Xapian::MSet& found) {
  std::vector<Ranked> ranked;
  ranked.reserve(found.size());
  for (auto it = found.begin(); it != found.end(); ++it) ranked.push_back({*it, it.get_weight()});
  return ranked;
}

}  // namespace

bool Scratch::bring_to(const Xapian::Database& index) {
  const Xapian::rev revision = index.get_revision();
  const std::size_t slots = static_cast<std::size_t>(index.get_lastdocid()) + 1;
  // Every term ever searched, each a block per window: a long session's worth is let go at
  // once, between queries (a query holds the bounds of its terms).
  constexpr std::size_t kMostPointsKept = 20'000'000;
  if (points_kept_ > kMostPointsKept) forget_bounds();
  // Documents added since are not known yet; ids are never given again.
  if (held_ && revision == revision_ && lengths_.size() <= slots) {
    lengths_.resize(slots, kUnknown);
    take_rewrites(index);
    return true;
  }
  lengths_.assign(slots, kUnknown);
  forget_bounds();
  order_keys_.clear();
  rewritten_.clear();
  revision_ = revision;
  held_ = true;
  return false;
}

void Scratch::take_lengths(Xapian::rev read_at, std::vector<Xapian::termcount> lengths) {
  if (held_) return;
  lengths_ = std::move(lengths);
  revision_ = read_at;
  held_ = true;
}

void Scratch::take_rewrites(const Xapian::Database& index) {
  std::sort(rewritten_.begin(), rewritten_.end());
  rewritten_.erase(std::unique(rewritten_.begin(), rewritten_.end()), rewritten_.end());
  for (Xapian::docid document : rewritten_) {
    try {
      const Xapian::termcount length = index.get_doclength(document);
      if (document < lengths_.size()) lengths_[document] = length;
      for (auto term = index.termlist_begin(document); term != index.termlist_end(document);
           ++term) {
        const auto kept = bounds_.find(*term);
        if (kept == bounds_.end()) continue;
        if (kept->second.cover(document, {term.get_wdf(), length}, window_)) {
          ++points_kept_;
          raise_share(*term, kept->second, static_cast<std::uint32_t>(document / window_));
        }
      }
    } catch (const Xapian::DocNotFoundError&) {
      // Gone: its postings only ever lowered a bound.
    }
  }
  rewritten_.clear();
}

void Scratch::follow(Xapian::rev from, Xapian::rev to,
                     const std::vector<Xapian::docid>& rewritten) {
  if (!held_ || revision_ != from) return;
  for (Xapian::docid document : rewritten) {
    if (document < lengths_.size()) lengths_[document] = kUnknown;
    order_keys_.erase(document);
  }
  revision_ = to;
  // Reading back more documents than this (a project renamed rewrites all of its messages)
  // costs more than reading the bounds again as their terms are searched.
  constexpr std::size_t kMostRewritesRead = 1000;
  if (bounds_.empty()) return;
  rewritten_.insert(rewritten_.end(), rewritten.begin(), rewritten.end());
  if (rewritten_.size() > kMostRewritesRead) {
    forget_bounds();
    rewritten_.clear();
  }
}

void Scratch::use_window(Xapian::docid window_size) {
  if (window_size == window_) return;
  forget_bounds();
  window_ = window_size;
}

const index_bounds::TermBounds* Scratch::bounds(const std::string& term) const {
  const auto kept = bounds_.find(term);
  return kept == bounds_.end() ? nullptr : &kept->second;
}

const index_bounds::TermBounds& Scratch::keep_bounds(const std::string& term,
                                                     index_bounds::TermBounds bounds) {
  points_kept_ += bounds.points();
  shares_.erase(term);
  return bounds_[term] = std::move(bounds);
}

const std::vector<double>* Scratch::block_shares(const std::string& term, double lowest,
                                                 double length_factor) const {
  const auto kept = shares_.find(term);
  if (kept == shares_.end()) return nullptr;
  const double kept_for = kept->second.length_factor;
  return kept_for <= length_factor && kept_for >= lowest ? &kept->second.shares : nullptr;
}

void Scratch::raise_share(const std::string& term, const index_bounds::TermBounds& bounds,
                          std::uint32_t window) {
  const auto kept = shares_.find(term);
  if (kept == shares_.end()) return;
  const auto& blocks = bounds.blocks;
  const std::size_t block = bounds.first_block_from(window);
  std::vector<double>& shares = kept->second.shares;
  // A block the posting began.
  if (shares.size() + 1 == blocks.size()) shares.insert(shares.begin() + block, 0.0);
  if (shares.size() != blocks.size() || block >= blocks.size() || blocks[block].window != window) {
    shares_.erase(kept);
    return;
  }
  shares[block] = block_share(blocks[block], kept->second.length_factor);
}

const std::vector<double>& Scratch::keep_block_shares(const std::string& term, double length_factor,
                                                      std::vector<double> shares) {
  BlockShares& kept = shares_[term];
  kept = {length_factor, std::move(shares)};
  return kept.shares;
}

void Scratch::forget_bounds() {
  bounds_.clear();
  shares_.clear();
  points_kept_ = 0;
}

const std::string* Scratch::order_key(Xapian::docid document) const {
  const auto kept = order_keys_.find(document);
  return kept == order_keys_.end() ? nullptr : &kept->second;
}

void Scratch::keep_order_key(Xapian::docid document, std::string key) {
  constexpr std::size_t kMostKeysKept = 1000000;
  if (order_keys_.size() >= kMostKeysKept) order_keys_.clear();
  order_keys_.emplace(document, std::move(key));
}

void Scratch::forget() {
  held_ = false;
  lengths_ = {};
  bounds_ = {};
  shares_ = {};
  points_kept_ = 0;
  order_keys_ = {};
  rewritten_ = {};
  candidates = {};
  parts = {};
  best = {};
}

std::vector<Ranked> best_matches(const Xapian::Database& index, Scratch& scratch,
                                 const Xapian::Query& query, Xapian::doccount most,
                                 const index_scope::ScopeDocuments* scope,
                                 index_reader::HelperThreads* helpers,
                                 std::uint64_t least_postings_shared, Recent recent) {
  const auto engine_alone = [&] {
    if (!scope) return ranked_of(engine_matches(index, query, most));
    return ranked_of(engine_matches(
        index, Xapian::Query(Xapian::Query::OP_FILTER, query, scope->query()), most));
  };
  std::vector<std::string> terms;
  // A repeated term is a term of its own each time (the engine weighs each on its own).
  if (!plain_terms(query, terms)) return engine_alone();

  // Right after the index moved on unannounced, no length is known. With the index's bounds the
  // walk reads just the lengths of the few documents it weighs; without them every term's list
  // is read whole, which costs more than the engine's own match: the engine answers that query.
  const std::optional<index_bounds::Layout> layout = index_bounds::layout_of(index);
  if (!scratch.bring_to(index) && !layout) return engine_alone();
  scratch.use_window(layout ? layout->window : index_bounds::Layout{}.window);
  // With messages kept beside the index, their collection and the index's are one.
  const index_recent::RecentDocuments* kept =
      recent.documents && !recent.documents->empty() ? recent.documents : nullptr;
  const Xapian::doccount collection = kept ? kept->documents(index) : index.get_doccount();
  const double documents = collection;
  const double average_length = kept ? kept->average_length(index) : index.get_avlength();
  if (layout && helpers)
    keep_new_bounds(index, scratch, terms, documents, average_length, *helpers);
  std::vector<Xapian::doccount> frequencies(terms.size(), 0);
  std::vector<WalkedTerm> walked;
  walked.reserve(terms.size());
  std::vector<const std::string*> walked_names;
  std::uint64_t postings = 0;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const Xapian::doccount in_index = index.get_termfreq(terms[t]);
    frequencies[t] = kept ? kept->frequency(index, terms[t]) : in_index;
    if (in_index == 0) continue;
    postings += in_index;
    WalkedTerm& term = walked.emplace_back();
    walked_names.push_back(&terms[t]);
    term.position = t;
    term.weight = term_weight(documents, frequencies[t], average_length);
    term.bounds = scratch.bounds(terms[t]);
    if (!term.bounds) {
      std::optional<index_bounds::TermBounds> stored;
      if (layout) stored = index_bounds::stored_bounds(index, terms[t]);
      term.bounds = &scratch.keep_bounds(
          terms[t], stored ? std::move(*stored)
                           : index_bounds::read_bounds(index, terms[t], scratch.window(),
                                                       scratch.lengths(), Scratch::kUnknown));
    }
    // Worked out again once they bound much more loosely than they could.
    term.shares =
        scratch.block_shares(terms[t], term.weight.length_factor * (1 - 2 * kLengthFactorSlack),
                             term.weight.length_factor);
    if (!term.shares) {
      const double length_factor = term.weight.length_factor * (1 - kLengthFactorSlack);
      term.shares = &scratch.keep_block_shares(terms[t], length_factor,
                                               block_shares(*term.bounds, length_factor));
    }
    term.at_block(0);
  }

  // What each part of the walk found, in window order.
  std::vector<WalkedPart> found;
  const auto windows = static_cast<std::uint32_t>(index.get_lastdocid() / scratch.window()) + 1;
  if (helpers && postings >= least_postings_shared && windows >= kWalkParts) {
    const auto job = std::make_shared<WalkJob>(walked, walked_names, most, scratch.lengths(),
                                               scratch.window(), scope, kept, windows);
    found = helpers->share<WalkedPart>(job, index, index_reader::TakenParts::waited_for);
    // A part a helper could not read is read again here, where the engine's error is thrown.
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i].failed) found[i] = job->walk_part(i, index, /*rethrow=*/true);
    }
  } else {
    for (std::size_t t = 0; t < walked.size(); ++t) {
      walked[t].at = index.postlist_begin(*walked_names[t]);
      walked[t].end = index.postlist_end(*walked_names[t]);
      walked[t].moved();
    }
    std::optional<index_scope::ScopeDocuments::Cursor> cursor;
    if (scope) cursor.emplace(*scope);
    Walk(walked, most, {scratch.candidates, scratch.parts, scratch.best}, scratch.lengths(),
         scratch.window(), cursor ? &*cursor : nullptr, kept)
        .run();
  }
  const auto candidates_of = [&](std::size_t i) -> const std::vector<Scratch::Candidate>& {
    return found.empty() ? scratch.candidates : found[i].candidates;
  };
  const auto parts_of = [&](std::size_t i) -> const std::vector<Scratch::Part>& {
    return found.empty() ? scratch.parts : found[i].parts;
  };
  const std::size_t part_count = found.empty() ? 1 : found.size();

  // The cut is the `most`-th best score of all parts: each part kept its own best `most`.
  std::vector<double> scores;
  for (std::size_t i = 0; i < part_count; ++i) {
    const std::vector<double>& best = found.empty() ? scratch.best : found[i].best;
    scores.insert(scores.end(), best.begin(), best.end());
  }
  double cut = -std::numeric_limits<double>::infinity();
  if (scores.size() >= most) {
    std::nth_element(scores.begin(), scores.begin() + (most - 1), scores.end(), std::greater<>());
    cut = scores[most - 1] * (1 - kCutMargin);
  }

  // Each document that may reach the top `most`, summed as the engine sums.
  const SumTree tree(frequencies, collection);
  std::vector<double> weights(tree.nodes());
  std::vector<char> present(tree.nodes());
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < part_count; ++i) {
    const std::vector<Scratch::Candidate>& candidates = candidates_of(i);
    const std::vector<Scratch::Part>& parts = parts_of(i);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const Scratch::Candidate& candidate = candidates[c];
      if (candidate.score < cut) continue;
      const std::size_t last_part =
          c + 1 < candidates.size() ? candidates[c + 1].first_part : parts.size();
      std::fill(present.begin(), present.end(), 0);
      for (std::size_t p = candidate.first_part; p < last_part; ++p) {
        const std::size_t term = walked[parts[p].term].position;
        weights[term] = parts[p].weight;
        present[term] = 1;
      }
      ranked.push_back({candidate.document, tree.sum(weights, present)});
    }
  }
  // The kept messages, by ids past the index's last (in the order of their message ids), weighed
  // through their own postings of the query's terms.
  std::vector<const std::string*> recent_keys;
  if (kept) {
    std::unordered_map<std::int64_t, std::size_t> slot_of;
    std::vector<const index_recent::RecentDocument*> slots;
    for (const auto& [id, document] : kept->kept()) {
      slot_of.emplace(id, slots.size());
      slots.push_back(&document);
      recent_keys.push_back(&document.order_key);
    }
    struct Hit {
      std::size_t slot;
      std::size_t term;
      Xapian::termcount wdf;
    };
    std::vector<Hit> hits;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const index_recent::RecentDocuments::Postings* postings = kept->postings(terms[t]);
      if (!postings) continue;
      for (const auto& [id, wdf] : *postings) hits.push_back({slot_of.at(id), t, wdf});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return a.slot != b.slot ? a.slot < b.slot : a.term < b.term;
    });
    std::vector<TermWeight> term_weights(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t)
      term_weights[t] = term_weight(documents, frequencies[t], average_length);
    const Xapian::docid last = index.get_lastdocid();
    for (std::size_t first = 0; first < hits.size();) {
      const std::size_t slot = hits[first].slot;
      std::size_t past = first;
      while (past < hits.size() && hits[past].slot == slot) ++past;
      const index_recent::RecentDocument& document = *slots[slot];
      if (!recent.threads || recent.threads->contains(document.stored.thread_id)) {
        std::fill(present.begin(), present.end(), 0);
        for (std::size_t h = first; h < past; ++h) {
          weights[hits[h].term] = term_weights[hits[h].term].of(hits[h].wdf, document.length);
          present[hits[h].term] = 1;
        }
        ranked.push_back({static_cast<Xapian::docid>(last + 1 + slot), tree.sum(weights, present)});
      }
      first = past;
    }
  }
  return best_of(index, scratch, std::move(ranked), most, recent_keys);
}

}  // namespace qm::retrieval_match
