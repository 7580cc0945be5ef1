#include "knowledge/retrieval_match.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// Scores summed in another order than the engine's differ from its sums by a few units in the
// last place; a document within this share of the cut is weighed by the engine.
constexpr double kCutMargin = 1e-9;

// The weights of one term in the given documents, computed beforehand, in increasing id order.
// The engine sums them as it would the term's own, in its own order. No bound is given (the
// skipping match could otherwise pass over a document of the few given).
class WeighedPostings : public Xapian::PostingSource {
 public:
  WeighedPostings(std::vector<std::pair<Xapian::docid, double>> postings,
                  Xapian::doccount frequency)
      : postings_(std::move(postings)), frequency_(frequency) {}
  // The term's own frequency, which decides where the engine places it among the others.
  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return frequency_; }
  Xapian::doccount get_termfreq_max() const override { return frequency_; }
  Xapian::docid get_docid() const override { return postings_[at_].first; }
  double get_weight() const override { return postings_[at_].second; }
  void next(double) override {
    if (started_) ++at_;
    started_ = true;
  }
  void skip_to(Xapian::docid id, double) override {
    started_ = true;
    at_ = static_cast<std::size_t>(
        std::lower_bound(postings_.begin() + at_, postings_.end(), id,
                         [](const auto& posting, Xapian::docid to) { return posting.first < to; }) -
        postings_.begin());
  }
  bool at_end() const override { return at_ >= postings_.size(); }
  void init(const Xapian::Database&) override {
    at_ = 0;
    started_ = false;
    set_maxweight(kNoBound);
  }

 private:
  static constexpr double kNoBound = 1e30;
  std::vector<std::pair<Xapian::docid, double>> postings_;
  Xapian::doccount frequency_;
  std::size_t at_ = 0;
  bool started_ = false;
};

// The message order of documents, as their order slot holds it, kept between queries: the
// engine reads a document's slot from a stream of many documents' values, which cost more than
// weighing the few documents a walk leaves it.
class KeptOrder : public Xapian::KeyMaker {
 public:
  explicit KeptOrder(Scratch& scratch) : scratch_(scratch) {}
  std::string operator()(const Xapian::Document& document) const override {
    const Xapian::docid id = document.get_docid();
    if (const std::string* key = scratch_.order_key(id)) return *key;
    std::string key = document.get_value(index_format::kMessageOrderSlot);
    scratch_.keep_order_key(id, key);
    return key;
  }

 private:
  Scratch& scratch_;
};

// Ties go by message order, read from the order slot unless `order` gives it.
Xapian::MSet engine_matches(const Xapian::Database& index, const Xapian::Query& query,
                            Xapian::doccount most, KeptOrder* order = nullptr) {
  Xapian::Enquire enquire(index);
  enquire.set_query(query);
  enquire.set_weighting_scheme(index_format::make_weight());
  if (order) {
    enquire.set_sort_by_relevance_then_key(order, false);
  } else {
    enquire.set_sort_by_relevance_then_value(index_format::kMessageOrderSlot, false);
  }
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

// The weight of one term in one document as the engine's BM25 computes it (a term once in the
// query), to the last bit: the same operations in the same order.
struct TermWeight {
  double factor = 0;
  double length_factor = 0;
  double of(Xapian::termcount wdf, Xapian::termcount length) const {
    const double normalised =
        std::max(static_cast<double>(length) * length_factor, kMinNormalisedLength);
    const double w = wdf;
    return factor * (w / (kK1 * (normalised * kB + (1 - kB)) + w));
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

// One term of a query as the walk goes along its postings.
struct WalkedTerm {
  std::size_t position = 0;  // among the query's terms
  TermWeight weight;
  double bound = 0;  // no document weighs more for this term
  Xapian::PostingIterator at, end;
  Xapian::docid current = kPast;  // the document `at` is on

  void moved() { current = at == end ? kPast : *at; }
};

// Of these postings, those no other is both as frequent in and no longer than, by increasing
// length (and so by increasing frequency).
Scratch::Frontier frontier_of(Scratch::Frontier points) {
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return a.length != b.length ? a.length < b.length : a.wdf > b.wdf;
  });
  Scratch::Frontier frontier;
  for (const auto& point : points) {
    if (frontier.empty() || point.wdf > frontier.back().wdf) frontier.push_back(point);
  }
  return frontier;
}

// The frontier of every posting of `term`, with the lengths of its documents (those not known
// are read and kept). Most postings hold a term a few times, so only the shortest document of
// each small frequency is a point to sort.
Scratch::Frontier read_frontier(const Xapian::Database& index, const std::string& term,
                                std::vector<Xapian::termcount>& lengths) {
  constexpr Xapian::termcount kSmall = 64;
  std::array<Xapian::termcount, kSmall> shortest;
  shortest.fill(Scratch::kUnknown);
  Scratch::Frontier points;
  const auto end = index.postlist_end(term);
  for (auto at = index.postlist_begin(term); at != end; ++at) {
    Xapian::termcount& length = lengths[*at];
    if (length == Scratch::kUnknown) length = at.get_doclength();
    const Xapian::termcount wdf = at.get_wdf();
    if (wdf >= kSmall) {
      points.push_back({wdf, length});
    } else {
      shortest[wdf] = std::min(shortest[wdf], length);
    }
  }
  for (Xapian::termcount wdf = 0; wdf < kSmall; ++wdf) {
    if (shortest[wdf] != Scratch::kUnknown) points.push_back({wdf, shortest[wdf]});
  }
  return frontier_of(std::move(points));
}

// No document weighs more for this term: the weight grows with the within-document frequency and
// falls with the length, so it is greatest at a point of the frontier.
double weight_bound(const TermWeight& weight, const Scratch::Frontier& frontier) {
  double most = 0;
  for (const auto& point : frontier) most = std::max(most, weight.of(point.wdf, point.length));
  return most * (1 + kBoundMargin);
}

// The documents that may reach the top `most`, each with its weight per term, by a MaxScore walk
// in increasing document order. Terms go by increasing bound; once the `most`-th best score so
// far is beyond what the lowest terms' bounds add up to, their postings are only looked up (the
// engine skips to them) for documents another term brought, and a document is left as soon as
// what its remaining terms could add cannot bring it to that score. Every document left is below
// the final cut, so the answer is that of weighing every posting.
void walk(std::vector<WalkedTerm>& terms, Xapian::doccount most,
          std::vector<Xapian::termcount>& lengths, Scratch& scratch,
          index_scope::ScopeDocuments::Cursor* scope) {
  std::sort(terms.begin(), terms.end(),
            [](const WalkedTerm& a, const WalkedTerm& b) { return a.bound < b.bound; });
  const std::size_t count = terms.size();
  std::vector<double> below(count + 1, 0.0);  // the bounds of the terms before each, summed
  for (std::size_t i = 0; i < count; ++i) below[i + 1] = below[i] + terms[i].bound;

  auto& candidates = scratch.candidates;
  auto& parts = scratch.parts;
  auto& best = scratch.best;  // the `most` best scores so far, least first (a heap)
  candidates.clear();
  parts.clear();
  best.clear();
  double cut = -std::numeric_limits<double>::infinity();
  std::size_t first_essential = 0;
  for (;;) {
    Xapian::docid document = kPast;
    for (std::size_t i = first_essential; i < count; ++i)
      document = std::min(document, terms[i].current);
    if (document == kPast) break;
    if (scope) {
      // Outside the scope: every term goes on to the scope's next document.
      const Xapian::docid allowed = scope->first_from(document);
      if (allowed == 0) break;
      if (allowed != document) {
        for (std::size_t i = first_essential; i < count; ++i) {
          if (terms[i].current < allowed) {
            terms[i].at.skip_to(allowed);
            terms[i].moved();
          }
        }
        continue;
      }
    }

    Xapian::termcount length = lengths[document];
    const std::size_t first_part = parts.size();
    double score = 0;
    for (std::size_t i = first_essential; i < count; ++i) {
      WalkedTerm& term = terms[i];
      if (term.current != document) continue;
      if (length == Scratch::kUnknown) length = lengths[document] = term.at.get_doclength();
      const double part = term.weight.of(term.at.get_wdf(), length);
      score += part;
      parts.push_back({i, part});
      ++term.at;
      term.moved();
    }
    bool left = false;
    for (std::size_t i = first_essential; i-- > 0;) {
      if (score + below[i + 1] < cut) {
        left = true;
        break;
      }
      WalkedTerm& term = terms[i];
      if (term.current < document) {
        term.at.skip_to(document);
        term.moved();
      }
      if (term.current != document) continue;
      const double part = term.weight.of(term.at.get_wdf(), length);
      score += part;
      parts.push_back({i, part});
    }
    if (left || score < cut) {
      parts.resize(first_part);
      continue;
    }
    candidates.push_back({document, score, first_part});
    if (best.size() < most) {
      best.push_back(score);
      std::push_heap(best.begin(), best.end(), std::greater<>());
    } else if (score > best.front()) {
      std::pop_heap(best.begin(), best.end(), std::greater<>());
      best.back() = score;
      std::push_heap(best.begin(), best.end(), std::greater<>());
    }
    if (best.size() == most) {
      cut = best.front() * (1 - kCutMargin);
      while (first_essential < count && below[first_essential + 1] < cut) ++first_essential;
    }
  }
}
}  // namespace

bool Scratch::bring_to(const Xapian::Database& index) {
  const Xapian::rev revision = index.get_revision();
  const std::size_t slots = static_cast<std::size_t>(index.get_lastdocid()) + 1;
  // Documents added since are not known yet; ids are never given again.
  if (held_ && revision == revision_ && lengths_.size() <= slots) {
    lengths_.resize(slots, kUnknown);
    take_rewrites(index);
    return true;
  }
  lengths_.assign(slots, kUnknown);
  frontiers_.clear();
  order_keys_.clear();
  rewritten_.clear();
  revision_ = revision;
  held_ = true;
  return false;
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
        const auto kept = frontiers_.find(*term);
        if (kept == frontiers_.end()) continue;
        Frontier points = std::move(kept->second);
        points.push_back({term.get_wdf(), length});
        kept->second = frontier_of(std::move(points));
      }
    } catch (const Xapian::DocNotFoundError&) {
      // Gone: its postings only ever lowered a term's greatest weight.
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
  // costs more than reading the frontiers again as their terms are searched.
  constexpr std::size_t kMostRewritesRead = 1000;
  if (frontiers_.empty()) return;
  rewritten_.insert(rewritten_.end(), rewritten.begin(), rewritten.end());
  if (rewritten_.size() > kMostRewritesRead) {
    frontiers_.clear();
    rewritten_.clear();
  }
}

const Scratch::Frontier* Scratch::frontier(const std::string& term) const {
  const auto kept = frontiers_.find(term);
  return kept == frontiers_.end() ? nullptr : &kept->second;
}

const Scratch::Frontier& Scratch::keep_frontier(const std::string& term, Frontier frontier) {
  // Every term ever searched, each a few points: a long session's worth is let go at once.
  constexpr std::size_t kMostTermsKept = 100000;
  if (frontiers_.size() >= kMostTermsKept) frontiers_.clear();
  return frontiers_[term] = std::move(frontier);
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
  frontiers_ = {};
  order_keys_ = {};
  rewritten_ = {};
  candidates = {};
  parts = {};
  best = {};
}

Xapian::MSet best_matches(const Xapian::Database& index, Scratch& scratch,
                          const Xapian::Query& query, Xapian::doccount most,
                          const index_scope::ScopeDocuments* scope) {
  const auto engine_alone = [&] {
    if (!scope) return engine_matches(index, query, most);
    return engine_matches(index, Xapian::Query(Xapian::Query::OP_FILTER, query, scope->query()),
                          most);
  };
  std::vector<std::string> terms;
  // A repeated term is a term of its own each time (the engine weighs each on its own).
  if (!plain_terms(query, terms)) return engine_alone();

  // Right after the index moved on (a sync, as in a chat turn), no length is known and reading
  // them for every document weighed costs more than the engine's own match: the engine answers
  // that query, and the lengths are read from the next one on.
  if (!scratch.bring_to(index)) return engine_alone();
  const double documents = index.get_doccount();
  const double average_length = index.get_avlength();
  std::vector<Xapian::doccount> frequencies(terms.size(), 0);
  std::vector<WalkedTerm> walked;
  walked.reserve(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    frequencies[t] = index.get_termfreq(terms[t]);
    if (frequencies[t] == 0) continue;
    WalkedTerm& term = walked.emplace_back();
    term.position = t;
    term.weight = term_weight(documents, frequencies[t], average_length);
    const Scratch::Frontier* frontier = scratch.frontier(terms[t]);
    if (!frontier) {
      frontier =
          &scratch.keep_frontier(terms[t], read_frontier(index, terms[t], scratch.lengths()));
    }
    term.bound = weight_bound(term.weight, *frontier);
    term.at = index.postlist_begin(terms[t]);
    term.end = index.postlist_end(terms[t]);
    term.moved();
  }
  std::optional<index_scope::ScopeDocuments::Cursor> cursor;
  if (scope) cursor.emplace(*scope);
  walk(walked, most, scratch.lengths(), scratch, cursor ? &*cursor : nullptr);

  // Each term's postings cut to the documents that may reach the top `most`, weights attached,
  // in increasing document order.
  std::vector<std::vector<std::pair<Xapian::docid, double>>> kept(terms.size());
  const double cut = scratch.best.size() == most ? scratch.best.front() * (1 - kCutMargin)
                                                 : -std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < scratch.candidates.size(); ++c) {
    const Scratch::Candidate& candidate = scratch.candidates[c];
    if (candidate.score < cut) continue;
    const std::size_t last_part = c + 1 < scratch.candidates.size()
                                      ? scratch.candidates[c + 1].first_part
                                      : scratch.parts.size();
    for (std::size_t p = candidate.first_part; p < last_part; ++p) {
      const Scratch::Part& part = scratch.parts[p];
      kept[walked[part.term].position].emplace_back(candidate.document, part.weight);
    }
  }

  // The same query with each term's postings cut to those documents.
  std::size_t next_term = 0;
  std::function<Xapian::Query(const Xapian::Query&)> weighed = [&](const Xapian::Query& part) {
    if (part.get_type() == Xapian::Query::LEAF_TERM) {
      const std::size_t t = next_term++;
      if (frequencies[t] == 0) return part;
      auto* source = new WeighedPostings(std::move(kept[t]), frequencies[t]);
      return Xapian::Query(source->release());
    }
    std::vector<Xapian::Query> subqueries;
    for (std::size_t i = 0; i < part.get_num_subqueries(); ++i)
      subqueries.push_back(weighed(part.get_subquery(i)));
    return Xapian::Query(part.get_type(), subqueries.begin(), subqueries.end());
  };
  KeptOrder order(scratch);
  return engine_matches(index, weighed(query), most, &order);
}

}  // namespace qm::retrieval_match
