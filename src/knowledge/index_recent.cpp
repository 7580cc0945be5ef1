/*
 * Keeps signed differences between the index alone and the index with the kept messages taken in,
 * so collection figures come from adding a change to the index's own number instead of from a
 * commit. `put` maintains every difference, and the read methods only add them up. The differences
 * hold just for the revision `put` read from, so all calls need an index handle at that same
 * revision.
 */
#include "knowledge/index_recent.h"

#include <algorithm>

namespace qm::index_recent {

RecentDocument recent_document(const index_format::StoredMessage& message,
                               Xapian::TermGenerator& generator) {
  const Xapian::Document document = index_format::make_document(message, generator);
  RecentDocument recent;
  recent.stored = message;
  recent.order_key = index_format::order_key(message.message_id);
  // As the engine counts a document's length: the frequencies of all its terms.
  for (auto term = document.termlist_begin(); term != document.termlist_end(); ++term) {
    recent.terms.emplace_back(*term, term.get_wdf());
    recent.length += term.get_wdf();
  }
  return recent;
}

void RecentDocuments::count(const std::string& term, int by) {
  auto& change = frequency_change_[term];
  change += by;
  // A change back at zero is dropped, so the map holds only terms whose frequency differs;
  // `frequency` takes a missing term as 0.
  if (change == 0) frequency_change_.erase(term);
}

// Takes out the message's earlier contribution before adding the new one. If the index holds it
// with length 40, a first put of length 55 leaves `length_change_` at 15 and `document_change_` at
// 0; a second of length 50 gives 10, and a deletion then gives -40 and -1.
void RecentDocuments::put(std::int64_t message_id, std::optional<RecentDocument> document,
                          const Xapian::Database& index) {
  if (auto kept = documents_.find(message_id); kept != documents_.end()) {
    for (const auto& [term, wdf] : kept->second.terms) {
      count(term, -1);
      auto in = postings_.find(term);
      std::erase_if(in->second, [&](const auto& posting) { return posting.first == message_id; });
      if (in->second.empty()) postings_.erase(in);
    }
    --document_change_;
    length_change_ -= kept->second.length;
    documents_.erase(kept);
  }
  // True only on the message's first put: subtracting its index documents again would count them
  // twice. The id stays after a deletion for the same reason.
  if (replacing_.insert(message_id).second) {
    const std::string term = index_format::message_term(message_id);
    for (auto it = index.postlist_begin(term); it != index.postlist_end(term); ++it) {
      for (auto t = index.termlist_begin(*it); t != index.termlist_end(*it); ++t) count(*t, -1);
      --document_change_;
      length_change_ -= index.get_doclength(*it);
      replaced_.insert(*it);
    }
  }
  if (!document) return;
  for (const auto& [term, wdf] : document->terms) {
    count(term, 1);
    postings_[term].emplace_back(message_id, wdf);
  }
  ++document_change_;
  length_change_ += document->length;
  documents_.emplace(message_id, std::move(*document));
}

Xapian::doccount RecentDocuments::documents(const Xapian::Database& index) const {
  // Added as signed 64-bit, since the change may be negative and the engine's counts are unsigned.
  return static_cast<Xapian::doccount>(static_cast<std::int64_t>(index.get_doccount()) +
                                       document_change_);
}

double RecentDocuments::average_length(const Xapian::Database& index) const {
  const Xapian::doccount count = documents(index);
  if (count == 0) return 0;
  // As the engine works it out: the total length over the count.
  const auto total = static_cast<Xapian::totallength>(
      static_cast<std::int64_t>(index.get_total_length()) + length_change_);
  return total / double(count);
}

Xapian::doccount RecentDocuments::frequency(const Xapian::Database& index,
                                            const std::string& term) const {
  const auto change = frequency_change_.find(term);
  const std::int64_t by = change == frequency_change_.end() ? 0 : change->second;
  return static_cast<Xapian::doccount>(static_cast<std::int64_t>(index.get_termfreq(term)) + by);
}

const RecentDocuments::Postings* RecentDocuments::postings(const std::string& term) const {
  const auto at = postings_.find(term);
  // Points into the map, so it is good only until the next `put`.
  return at == postings_.end() ? nullptr : &at->second;
}

}  // namespace qm::index_recent
