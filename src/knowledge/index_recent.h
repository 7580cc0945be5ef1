#pragma once
// The messages synced since the index last took them in, held in memory beside the held index.
//
// A commit of the engine writes, for each of a message's hundred-odd terms, a block of its
// postings and one of its positions: ten milliseconds and more for one message in an index of a
// million. So a sync of a few messages (an append, an edit, a logged turn) keeps them here
// instead, and a search weighs them together with the index's documents as one collection: the
// index's counts less those of the documents they replace, plus theirs. The answers are those of
// an index that holds them (the matcher sums as the engine would over that collection).
//
// Nothing here is written to the disk: the capsule's journal keeps each change until the index
// records it as applied, so a process that ends with documents here loses none of them (the next
// sync reads them from the journal again). A sync that cannot keep its change here (a rename, a
// move, a deleted thread or project, too many messages), a search of another shape than plain
// terms, and a build write them into the index instead, and these are let go.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <xapian.h>

#include "knowledge/index_format.h"

namespace qm::index_recent {

// At most this many messages are kept (deleted ones included); the sync that would pass it
// writes them all to the index.
inline constexpr std::size_t kMostKept = 256;
// Nor while the journal holds more than this many entries the index has not taken in (one
// message edited again and again): the sync reads them all when it writes.
inline constexpr std::int64_t kMostEntriesKept = 2048;

// A message's document as the index would hold it.
struct RecentDocument {
  index_format::StoredMessage stored;
  std::string order_key;
  Xapian::termcount length = 0;
  // Every term of the document with its frequency there, by term.
  std::vector<std::pair<std::string, Xapian::termcount>> terms;
};

// The document of `message` (as make_document writes it) for keeping.
RecentDocument recent_document(const index_format::StoredMessage& message,
                               Xapian::TermGenerator& generator);

class RecentDocuments {
 public:
  // Kept beside the index at `revision`, which holds the journal up to `seen`.
  RecentDocuments(Xapian::rev revision, std::int64_t seen) : revision_(revision), seen_(seen) {}

  Xapian::rev revision() const { return revision_; }
  // The journal entry these and the index together have applied up to.
  std::int64_t seen() const { return seen_; }
  void set_seen(std::int64_t seen) { seen_ = seen; }
  // The capsule's count of messages rows at `seen` (what the index records at each sync).
  std::optional<std::int64_t> db_messages;

  bool empty() const { return documents_.empty() && replaced_.empty(); }
  std::size_t size() const { return documents_.size(); }
  // The messages kept, those deleted included.
  std::size_t messages() const { return replacing_.size(); }

  // `message_id` now has this document (or none, a row gone), replacing what it had here and,
  // the first time, the index's documents of it (read from `index`).
  void put(std::int64_t message_id, std::optional<RecentDocument> document,
           const Xapian::Database& index);

  // The collection of the index and these together.
  Xapian::doccount documents(const Xapian::Database& index) const;
  double average_length(const Xapian::Database& index) const;
  Xapian::doccount frequency(const Xapian::Database& index, const std::string& term) const;

  bool replaced(Xapian::docid document) const { return replaced_.contains(document); }
  // The index's documents they replace or delete: searches pass over them.
  const std::set<Xapian::docid>& replaced_documents() const { return replaced_; }
  // By message id.
  const std::map<std::int64_t, RecentDocument>& kept() const { return documents_; }
  // The kept documents that hold `term`, by message id, with its frequency there; none when no
  // kept document does.
  using Postings = std::vector<std::pair<std::int64_t, Xapian::termcount>>;
  const Postings* postings(const std::string& term) const;

 private:
  void count(const std::string& term, int by);

  Xapian::rev revision_;
  std::int64_t seen_;
  std::map<std::int64_t, RecentDocument> documents_;
  std::set<Xapian::docid> replaced_;
  std::set<std::int64_t> replacing_;  // messages whose index documents are replaced
  std::int64_t document_change_ = 0;
  std::int64_t length_change_ = 0;
  std::unordered_map<std::string, std::int64_t> frequency_change_;
  std::unordered_map<std::string, Postings> postings_;
};

}  // namespace qm::index_recent
