#pragma once
// Bounds on what each word can weigh, kept inside the message index so that a search knows them
// without reading the word's postings.
//
// Document ids are cut into windows of a fixed number of consecutive ids. For every term of the
// text fields whose posting list is long, the index's metadata holds, per window the term has
// postings in, the postings no other of that window outweighs: none both more frequent in its
// document and in a document no longer (a term's BM25 weight grows with the one and falls with
// the other, so whatever the collection's statistics, no posting of the window weighs more than
// the best of these). A search adds up, window by window, what each of its terms can weigh
// there, and passes over every window that cannot reach its cut without reading a posting of it.
//
// The full build writes them (write_bounds); every sync raises those of the terms it rewrote
// (keep_bounds): a bound may be loose (a document since deleted or rewritten shorter) but never
// below a posting it covers. An index without them (from before they were kept) still answers:
// each term's bounds are then read from its postings on first use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xapian.h>

#include "base/result.h"

namespace qm::index_bounds {

// Metadata: the layout under kLayoutKey as "2 <window> <least postings> <windows per piece>".
// A term's blocks are cut into pieces of consecutive windows, each under kPieceKeyPrefix + term +
// its number (4 bytes, most significant first), and the numbers of its pieces under
// kPiecesKeyPrefix + term: a sync reads and writes the few pieces its documents fall in, not
// every block of every term it touches. Folders of layout "1 <window> <least postings>" keep each
// term's blocks whole under kTermKeyPrefix + term; they are read as they are, and a sync moves
// the terms it touches into pieces (and the layout to "2"; older programs then read each term's
// bounds from its postings).
inline constexpr std::string_view kLayoutKey = "qm:bounds";
inline constexpr std::string_view kTermKeyPrefix = "qm:b:";
inline constexpr std::string_view kPiecesKeyPrefix = "qm:bh:";
inline constexpr std::string_view kPieceKeyPrefix = "qm:bw:";

struct Layout {
  // Consecutive document ids per window: smaller windows bound tighter and cost more to keep.
  Xapian::docid window = 512;
  // Terms with fewer postings than this are read whole when first searched, which costs less
  // than keeping their bounds.
  Xapian::doccount least_postings = 2048;
  // Windows per piece: a piece of a common term is some hundred bytes, and a search reads a few
  // dozen of them per term at a million documents. 0: a folder of layout "1", whole terms only.
  std::uint32_t windows_per_piece = 64;
};

// One posting's counts: how often the term is in the document, and the document's length.
struct WdfAtLength {
  Xapian::termcount wdf = 0;
  Xapian::termcount length = 0;
  bool operator==(const WdfAtLength&) const = default;
};
// Points none of which is both as frequent as and no longer than another, by increasing length
// (and so increasing frequency).
using Frontier = std::vector<WdfAtLength>;

// The frontier of these points.
Frontier frontier_of(Frontier points);

// What bounds one term's postings in the window `window` (ids window * size ... + size - 1).
struct Block {
  std::uint32_t window = 0;
  Frontier frontier;
};

// One term's blocks, by increasing window, one per window that holds a posting of the term.
struct TermBounds {
  std::vector<Block> blocks;

  // Raises the bound of `document`'s window so it covers this posting; false when it already did.
  bool cover(Xapian::docid document, WdfAtLength posting, Xapian::docid window_size);
  // The first block of `window` or a later one (blocks.size() when none is).
  std::size_t first_block_from(std::uint32_t window) const;
  std::size_t points() const;
};

// The layout of the bounds the index keeps; none when it keeps none.
std::optional<Layout> layout_of(const Xapian::Database& index);

// The bounds kept for `term`; none when the index keeps none for it (read them from its postings).
std::optional<TermBounds> stored_bounds(const Xapian::Database& index, const std::string& term);
std::optional<TermBounds> stored_bounds(const Xapian::Database& index, const Layout& layout,
                                        const std::string& term);

// The bounds of every posting of `term`, read from its posting list; `lengths` holds document
// lengths by id (`unknown` where not read: read here and kept).
TermBounds read_bounds(const Xapian::Database& index, const std::string& term,
                       Xapian::docid window_size, std::vector<Xapian::termcount>& lengths,
                       Xapian::termcount unknown);

// Writes the bounds of every long posting list of the finished index in `index_dir`, reading
// the lists on up to `threads` threads, and the layout, in one commit (whole terms for a layout
// with no windows per piece); bounds an earlier pass kept in another shape are removed. `stop`,
// when set, is asked between lists (and every so many documents of the lengths' pass): once true,
// the pass ends without its commit, failing with code `cancelled`.
Status write_bounds(const std::filesystem::path& index_dir, unsigned threads,
                    const Layout& layout = {}, const std::function<bool()>& stop = {});

// In a sync's transaction, after the documents `rewritten` were written: raises the bounds of
// their terms to cover their postings (reading and writing just the pieces they fall in), and
// keeps bounds for a term whose list has grown long. Nothing for an index that keeps no bounds.
// Throws the engine's errors.
void keep_bounds(Xapian::WritableDatabase& index, const std::vector<Xapian::docid>& rewritten);

}  // namespace qm::index_bounds
