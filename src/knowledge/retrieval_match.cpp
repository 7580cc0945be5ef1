#include "knowledge/retrieval_match.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

// The given documents, in increasing id order, as a filter of no weight.
class DocumentSet : public Xapian::PostingSource {
 public:
  explicit DocumentSet(std::vector<Xapian::docid> ids) : ids_(std::move(ids)) {}
  Xapian::doccount get_termfreq_min() const override { return size(); }
  Xapian::doccount get_termfreq_est() const override { return size(); }
  Xapian::doccount get_termfreq_max() const override { return size(); }
  Xapian::docid get_docid() const override { return ids_[at_]; }
  void next(double) override {
    if (started_) ++at_;
    started_ = true;
  }
  void skip_to(Xapian::docid id, double) override {
    started_ = true;
    at_ = static_cast<std::size_t>(std::lower_bound(ids_.begin() + at_, ids_.end(), id) -
                                   ids_.begin());
  }
  bool at_end() const override { return at_ >= ids_.size(); }
  void init(const Xapian::Database&) override {
    at_ = 0;
    started_ = false;
  }

 private:
  Xapian::doccount size() const { return static_cast<Xapian::doccount>(ids_.size()); }
  std::vector<Xapian::docid> ids_;
  std::size_t at_ = 0;
  bool started_ = false;
};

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

}  // namespace

void Scratch::bring_to(const Xapian::Database& index) {
  const Xapian::rev revision = index.get_revision();
  const std::size_t slots = static_cast<std::size_t>(index.get_lastdocid()) + 1;
  if (!held_ || revision != revision_ || lengths_.size() != slots) {
    lengths_.assign(slots, kUnknown);
    revision_ = revision;
    held_ = true;
  }
  if (scores.size() != slots) {
    scores.assign(slots, 0.0);
    touched.assign(slots, 0);
  }
}

Xapian::termcount Scratch::length_of(const Xapian::PostingIterator& posting,
                                     Xapian::docid document) {
  Xapian::termcount& length = lengths_[document];
  if (length == kUnknown) length = posting.get_doclength();
  return length;
}

void Scratch::forget() {
  held_ = false;
  lengths_ = {};
  scores = {};
  touched = {};
  order = {};
}

Xapian::MSet best_matches(const Xapian::Database& index, Scratch& scratch,
                          const Xapian::Query& query, Xapian::doccount most) {
  std::vector<std::string> terms;
  if (!plain_terms(query, terms)) return engine_matches(index, query, most);
  std::sort(terms.begin(), terms.end());
  // A repeated term weighs more in the engine; such queries stay with it.
  if (std::adjacent_find(terms.begin(), terms.end()) != terms.end())
    return engine_matches(index, query, most);

  scratch.bring_to(index);
  // Leaves every score at zero again, also when the engine throws part-way.
  struct Clear {
    Scratch& scratch;
    ~Clear() {
      for (Xapian::docid document : scratch.order) {
        scratch.scores[document] = 0;
        scratch.touched[document] = 0;
      }
      scratch.order.clear();
    }
  } clear{scratch};
  const double documents = index.get_doccount();
  const double average_length = index.get_avlength();
  for (const auto& term : terms) {
    const Xapian::doccount frequency = index.get_termfreq(term);
    if (frequency == 0) continue;
    const TermWeight weight = term_weight(documents, frequency, average_length);
    for (auto posting = index.postlist_begin(term); posting != index.postlist_end(term);
         ++posting) {
      const Xapian::docid document = *posting;
      if (!scratch.touched[document]) {
        scratch.touched[document] = 1;
        scratch.order.push_back(document);
      }
      scratch.scores[document] +=
          weight.of(posting.get_wdf(), scratch.length_of(posting, document));
    }
  }

  std::vector<Xapian::docid> candidates;
  if (scratch.order.size() <= most) {
    candidates = scratch.order;
  } else {
    std::vector<double> best;
    best.reserve(scratch.order.size());
    for (Xapian::docid document : scratch.order) best.push_back(scratch.scores[document]);
    std::nth_element(best.begin(), best.begin() + (most - 1), best.end(), std::greater<>());
    const double cut = best[most - 1] * (1 - kCutMargin);
    for (Xapian::docid document : scratch.order) {
      if (scratch.scores[document] >= cut) candidates.push_back(document);
    }
  }
  if (candidates.empty()) return engine_matches(index, query, most);

  std::sort(candidates.begin(), candidates.end());
  auto* only = new DocumentSet(std::move(candidates));
  return engine_matches(
      index, Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(only->release())), most);
}

}  // namespace qm::retrieval_match
