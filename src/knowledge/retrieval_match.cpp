#include "knowledge/retrieval_match.h"

#include <algorithm>
#include <atomic>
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

// Posting lists at least this long are read on helper threads, when a query has two or more.
constexpr Xapian::doccount kSharedFrom = 2000;

// One term's weights in its documents, and the lengths read that were not known before.
struct TermParts {
  std::vector<std::pair<Xapian::docid, double>> parts;
  std::vector<std::pair<Xapian::docid, Xapian::termcount>> lengths_read;
};

// Every posting of each term, weighed over the lengths known when the search began.
class TermPostings final : public index_reader::SharedJob<TermParts> {
 public:
  TermPostings(std::vector<std::string> terms, std::vector<Xapian::doccount> frequencies,
               std::vector<TermWeight> weights,
               std::shared_ptr<const std::vector<Xapian::termcount>> lengths)
      : SharedJob(terms.size()),
        terms_(std::move(terms)),
        frequencies_(std::move(frequencies)),
        weights_(std::move(weights)),
        lengths_(std::move(lengths)) {}

  TermParts answer(std::size_t i, const Xapian::Database& index) const override {
    TermParts read;
    read.parts.reserve(frequencies_[i]);
    const std::vector<Xapian::termcount>& lengths = *lengths_;
    const TermWeight& weight = weights_[i];
    const auto end = index.postlist_end(terms_[i]);
    for (auto at = index.postlist_begin(terms_[i]); at != end; ++at) {
      const Xapian::docid document = *at;
      Xapian::termcount length = document < lengths.size() ? lengths[document] : Scratch::kUnknown;
      if (length == Scratch::kUnknown) {
        length = at.get_doclength();
        read.lengths_read.emplace_back(document, length);
      }
      read.parts.emplace_back(document, weight.of(at.get_wdf(), length));
    }
    return read;
  }

 private:
  const std::vector<std::string> terms_;
  const std::vector<Xapian::doccount> frequencies_;
  const std::vector<TermWeight> weights_;
  const std::shared_ptr<const std::vector<Xapian::termcount>> lengths_;
};

}  // namespace

bool Scratch::bring_to(const Xapian::Database& index) {
  const Xapian::rev revision = index.get_revision();
  const std::size_t slots = static_cast<std::size_t>(index.get_lastdocid()) + 1;
  if (scores.size() != slots) {
    scores.assign(slots, 0.0);
    touched.assign(slots, 0);
  }
  // Documents added since are not known yet; ids are never given again.
  if (held_ && lengths_ && revision == revision_ && lengths_->size() <= slots) {
    if (lengths_->size() < slots) own_lengths().resize(slots, kUnknown);
    return true;
  }
  lengths_ = std::make_shared<std::vector<Xapian::termcount>>(slots, kUnknown);
  revision_ = revision;
  held_ = true;
  return false;
}

void Scratch::follow(Xapian::rev from, Xapian::rev to,
                     const std::vector<Xapian::docid>& rewritten) {
  if (!held_ || !lengths_ || revision_ != from) return;
  auto& lengths = own_lengths();
  for (Xapian::docid document : rewritten) {
    if (document < lengths.size()) lengths[document] = kUnknown;
  }
  revision_ = to;
}

void Scratch::learn(const std::vector<std::pair<Xapian::docid, Xapian::termcount>>& read) {
  if (read.empty()) return;
  auto& lengths = own_lengths();
  for (const auto& [document, length] : read) {
    if (document < lengths.size()) lengths[document] = length;
  }
}

std::vector<Xapian::termcount>& Scratch::own_lengths() {
  if (lengths_.use_count() > 1) {
    lengths_ = std::make_shared<std::vector<Xapian::termcount>>(*lengths_);
  } else {
    // The last reader let go on its own thread: what it read is before what is written now.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *lengths_;
}

void Scratch::forget() {
  held_ = false;
  lengths_ = {};
  scores = {};
  touched = {};
  order = {};
  postings = {};
}

Xapian::MSet best_matches(const Xapian::Database& index, Scratch& scratch,
                          const Xapian::Query& query, Xapian::doccount most,
                          index_reader::HelperThreads* helpers) {
  std::vector<std::string> terms;
  if (!plain_terms(query, terms)) return engine_matches(index, query, most);
  {
    // A repeated term weighs more in the engine; such queries stay with it.
    std::vector<std::string> sorted = terms;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return engine_matches(index, query, most);
  }

  // Right after the index moved on (a sync, as in a chat turn), no length is known and reading
  // them for every posting costs more than the engine's own match: the engine answers that
  // query, and the lengths are read from the next one on.
  if (!scratch.bring_to(index)) return engine_matches(index, query, most);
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
  std::vector<Xapian::doccount> frequencies(terms.size(), 0);
  if (scratch.postings.size() < terms.size()) scratch.postings.resize(terms.size());
  std::vector<std::size_t> present;  // the terms the index holds
  std::vector<TermWeight> weights;
  std::size_t long_lists = 0;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    scratch.postings[t].clear();
    frequencies[t] = index.get_termfreq(terms[t]);
    if (frequencies[t] == 0) continue;
    present.push_back(t);
    weights.push_back(term_weight(documents, frequencies[t], average_length));
    if (frequencies[t] >= kSharedFrom) ++long_lists;
  }
  // Each posting list is read once, in its own order, on whichever thread takes it; every part
  // then lands in its document's sum here. The order of the parts in a sum does not matter (the
  // engine sums the candidates again), only that every posting is counted.
  std::vector<TermParts> read;
  {
    std::vector<std::string> present_terms;
    std::vector<Xapian::doccount> present_frequencies;
    for (std::size_t t : present) {
      present_terms.push_back(terms[t]);
      present_frequencies.push_back(frequencies[t]);
    }
    std::shared_ptr<index_reader::SharedJob<TermParts>> job =
        std::make_shared<TermPostings>(std::move(present_terms), std::move(present_frequencies),
                                       std::move(weights), scratch.lengths());
    read = helpers && long_lists >= 2 ? helpers->share(job, index) : job->finish(index);
  }  // the job lets the lengths go, unless a helper still holds it
  for (std::size_t j = 0; j < present.size(); ++j) {
    scratch.learn(read[j].lengths_read);
    for (const auto& [document, part] : read[j].parts) {
      if (!scratch.touched[document]) {
        scratch.touched[document] = 1;
        scratch.order.push_back(document);
      }
      scratch.scores[document] += part;
    }
    scratch.postings[present[j]] = std::move(read[j].parts);
  }

  // The documents that may reach the top `most`, marked 2.
  if (scratch.order.size() <= most) {
    for (Xapian::docid document : scratch.order) scratch.touched[document] = 2;
  } else {
    std::vector<double> best;
    best.reserve(scratch.order.size());
    for (Xapian::docid document : scratch.order) best.push_back(scratch.scores[document]);
    std::nth_element(best.begin(), best.begin() + (most - 1), best.end(), std::greater<>());
    const double cut = best[most - 1] * (1 - kCutMargin);
    for (Xapian::docid document : scratch.order) {
      if (scratch.scores[document] >= cut) scratch.touched[document] = 2;
    }
  }

  // The same query with each term's postings cut to those documents, weights attached.
  std::size_t next_term = 0;
  std::function<Xapian::Query(const Xapian::Query&)> weighed = [&](const Xapian::Query& part) {
    if (part.get_type() == Xapian::Query::LEAF_TERM) {
      const std::size_t t = next_term++;
      if (frequencies[t] == 0) return part;
      std::vector<std::pair<Xapian::docid, double>> kept;
      for (const auto& posting : scratch.postings[t]) {
        if (scratch.touched[posting.first] == 2) kept.push_back(posting);
      }
      auto* source = new WeighedPostings(std::move(kept), frequencies[t]);
      return Xapian::Query(source->release());
    }
    std::vector<Xapian::Query> subqueries;
    for (std::size_t i = 0; i < part.get_num_subqueries(); ++i)
      subqueries.push_back(weighed(part.get_subquery(i)));
    return Xapian::Query(part.get_type(), subqueries.begin(), subqueries.end());
  };
  return engine_matches(index, weighed(query), most);
}

}  // namespace qm::retrieval_match
