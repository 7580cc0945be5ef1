#include "knowledge/index_bounds.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::index_bounds {
namespace {

// Whole terms under one key each (older folders), and terms in pieces.
constexpr std::string_view kWholeTermsVersion = "1";
constexpr std::string_view kPiecesVersion = "2";

// A window keeps at most this many points: more are merged into points that cover them both
// (a looser bound, never a lower one).
constexpr std::size_t kMostPoints = 4;

// The engine takes metadata keys up to about this length; a longer term is read whole instead.
constexpr std::size_t kLongestKey = 200;

// The terms a search weighs: the text fields' (content has no prefix, names and titles have
// theirs); the boolean terms (message, project and thread ids) are never weighed.
bool weighed(std::string_view term) {
  if (term.empty() || term[0] < 'A' || term[0] > 'Z') return true;
  return term.starts_with("XN") || term.starts_with("XS");
}

// The first term after every term of the boolean prefix that `term` starts with.
std::string past_prefix_of(std::string_view term) {
  if (term[0] == 'X' && term.size() > 1) return {'X', static_cast<char>(term[1] + 1)};
  return {static_cast<char>(term[0] + 1)};
}

std::string term_key(const std::string& term) {
  return std::string(kTermKeyPrefix) + term;
}

std::string pieces_key(const std::string& term) {
  return std::string(kPiecesKeyPrefix) + term;
}

std::string piece_key(const std::string& term, std::uint32_t piece) {
  std::string key = std::string(kPieceKeyPrefix) + term;
  for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<char>(piece >> shift));
  return key;
}

// A term too long for its keys is read from its postings whenever it is searched.
bool fits_in_pieces(const std::string& term) {
  return kPieceKeyPrefix.size() + term.size() + 4 <= kLongestKey;
}

bool fits_in_keys(const std::string& term, const Layout& layout) {
  return layout.windows_per_piece == 0 ? term_key(term).size() <= kLongestKey
                                       : fits_in_pieces(term);
}

std::string layout_text(const Layout& layout) {
  std::string text =
      layout.windows_per_piece == 0 ? std::string(kWholeTermsVersion) : std::string(kPiecesVersion);
  text += " " + std::to_string(layout.window) + " " + std::to_string(layout.least_postings);
  if (layout.windows_per_piece > 0) text += " " + std::to_string(layout.windows_per_piece);
  return text;
}

// Merges the two neighbours nearest in length until few enough are left.
Frontier capped(Frontier frontier) {
  while (frontier.size() > kMostPoints) {
    std::size_t nearest = 0;
    double least_ratio = 0;
    for (std::size_t i = 0; i + 1 < frontier.size(); ++i) {
      const double ratio = (frontier[i + 1].length + 1.0) / (frontier[i].length + 1.0);
      if (i == 0 || ratio < least_ratio) {
        least_ratio = ratio;
        nearest = i;
      }
    }
    frontier[nearest].wdf = frontier[nearest + 1].wdf;
    frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(nearest) + 1);
  }
  return frontier;
}

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

bool get_varint(std::string_view& in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

// Each block as the gap from the window after the one before (the first from `first_window`),
// its count of points, and each point as the growth in length and in frequency from the one
// before.
std::string encode(std::span<const Block> blocks, std::uint64_t first_window) {
  std::string out;
  std::uint64_t next_window = first_window;
  for (const Block& block : blocks) {
    put_varint(out, block.window - next_window);
    next_window = std::uint64_t{block.window} + 1;
    put_varint(out, block.frontier.size());
    WdfAtLength before;
    for (const WdfAtLength& point : block.frontier) {
      put_varint(out, point.length - before.length);
      put_varint(out, point.wdf - before.wdf);
      before = point;
    }
  }
  return out;
}

// One block read from the front of `in`, its window past `next_window` (which moves past it);
// false when the text is not well formed.
bool decode_block(std::string_view& in, std::uint64_t& next_window, std::uint32_t& window,
                  WdfAtLength (&points)[kMostPoints], std::size_t& count) {
  std::uint64_t gap = 0, counted = 0;
  if (!get_varint(in, gap) || !get_varint(in, counted) || counted == 0 || counted > kMostPoints)
    return false;
  const std::uint64_t at = next_window + gap;
  if (at > std::numeric_limits<std::uint32_t>::max()) return false;
  window = static_cast<std::uint32_t>(at);
  next_window = at + 1;
  count = static_cast<std::size_t>(counted);
  std::uint64_t length = 0, wdf = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t length_gap = 0, wdf_gap = 0;
    if (!get_varint(in, length_gap) || !get_varint(in, wdf_gap)) return false;
    length += length_gap;
    wdf += wdf_gap;
    if (length > std::numeric_limits<Xapian::termcount>::max() ||
        wdf > std::numeric_limits<Xapian::termcount>::max()) {
      return false;
    }
    points[i] = {static_cast<Xapian::termcount>(wdf), static_cast<Xapian::termcount>(length)};
  }
  return true;
}

// Appends the blocks encoded in `in` to `blocks`; false when the text is not well formed or a
// window lies at or past `end_window`.
bool decode(std::string_view in, std::uint64_t first_window, std::uint64_t end_window,
            std::vector<Block>& blocks) {
  std::uint64_t next_window = first_window;
  while (!in.empty()) {
    WdfAtLength points[kMostPoints];
    std::size_t count = 0;
    std::uint32_t window = 0;
    if (!decode_block(in, next_window, window, points, count) || window >= end_window) return false;
    blocks.push_back({window, Frontier(points, points + count)});
  }
  return true;
}

constexpr std::uint64_t kPastEveryWindow = std::uint64_t{1} << 32;

using Postings = std::span<const std::pair<Xapian::docid, WdfAtLength>>;

// Whether the blocks encoded in `in` (counted from `first_window`; well formed, which is
// checked) already cover every one of `postings` (by increasing document), read where they lie:
// nearly every posting a sync writes is covered already.
bool covers_all(std::string_view in, Postings postings, Xapian::docid window_size,
                std::uint64_t first_window) {
  auto next = postings.begin();
  std::uint64_t next_window = first_window;
  while (!in.empty() && next != postings.end()) {
    WdfAtLength points[kMostPoints];
    std::size_t count = 0;
    std::uint32_t window = 0;
    if (!decode_block(in, next_window, window, points, count)) return false;
    // Postings of windows before this one have no block.
    if (next->first / window_size < window) return false;
    for (; next != postings.end() && next->first / window_size == window; ++next) {
      const WdfAtLength& posting = next->second;
      if (std::none_of(points, points + count, [&](const WdfAtLength& point) {
            return point.wdf >= posting.wdf && point.length <= posting.length;
          })) {
        return false;
      }
    }
  }
  return next == postings.end();
}

// The numbers of a term's pieces, each as the gap from the one after the one before.
std::string encode_pieces(const std::vector<std::uint32_t>& pieces) {
  std::string out;
  std::uint64_t next = 0;
  for (std::uint32_t piece : pieces) {
    put_varint(out, piece - next);
    next = std::uint64_t{piece} + 1;
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> decode_pieces(std::string_view in) {
  std::vector<std::uint32_t> pieces;
  std::uint64_t next = 0;
  while (!in.empty()) {
    std::uint64_t gap = 0;
    if (!get_varint(in, gap) || next + gap > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    pieces.push_back(static_cast<std::uint32_t>(next + gap));
    next = pieces.back() + std::uint64_t{1};
  }
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

// What a term keeps under its keys: with windows_per_piece 0, its blocks whole under
// term_key; else each piece's blocks under piece_key, with the list of its pieces.
using KeyedValues = std::vector<std::pair<std::string, std::string>>;
KeyedValues keyed_values(const std::string& term, const TermBounds& bounds,
                         std::uint32_t windows_per_piece) {
  if (windows_per_piece == 0) return {{term_key(term), encode(bounds.blocks, 0)}};
  KeyedValues values;
  std::vector<std::uint32_t> pieces;
  for (auto first = bounds.blocks.begin(); first != bounds.blocks.end();) {
    const std::uint32_t piece = first->window / windows_per_piece;
    auto last = std::find_if(first, bounds.blocks.end(), [&](const Block& block) {
      return block.window / windows_per_piece != piece;
    });
    values.emplace_back(piece_key(term, piece), encode(std::span<const Block>(first, last),
                                                       std::uint64_t{piece} * windows_per_piece));
    pieces.push_back(piece);
    first = last;
  }
  values.emplace_back(pieces_key(term), encode_pieces(pieces));
  return values;
}

std::optional<Xapian::docid> parse_count(std::string_view text) {
  Xapian::docid value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The long weighed terms of `index`, by their order in the index.
std::vector<std::string> long_terms(const Xapian::Database& index, const Layout& layout) {
  std::vector<std::string> terms;
  auto it = index.allterms_begin();
  const auto end = index.allterms_end();
  while (it != end) {
    const std::string term = *it;
    if (!weighed(term)) {
      it.skip_to(past_prefix_of(term));
      continue;
    }
    if (it.get_termfreq() >= layout.least_postings && fits_in_keys(term, layout)) {
      terms.push_back(term);
    }
    ++it;
  }
  return terms;
}

}  // namespace

Frontier frontier_of(Frontier points) {
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return a.length != b.length ? a.length < b.length : a.wdf > b.wdf;
  });
  Frontier frontier;
  for (const auto& point : points) {
    if (frontier.empty() || point.wdf > frontier.back().wdf) frontier.push_back(point);
  }
  return frontier;
}

std::size_t TermBounds::first_block_from(std::uint32_t window) const {
  return static_cast<std::size_t>(
      std::lower_bound(blocks.begin(), blocks.end(), window,
                       [](const Block& block, std::uint32_t w) { return block.window < w; }) -
      blocks.begin());
}

bool TermBounds::cover(Xapian::docid document, WdfAtLength posting, Xapian::docid window_size) {
  const auto window = static_cast<std::uint32_t>(document / window_size);
  const auto at = blocks.begin() + static_cast<std::ptrdiff_t>(first_block_from(window));
  if (at == blocks.end() || at->window != window) {
    blocks.insert(at, Block{window, {posting}});
    return true;
  }
  for (const WdfAtLength& point : at->frontier) {
    if (point.wdf >= posting.wdf && point.length <= posting.length) return false;
  }
  at->frontier.push_back(posting);
  at->frontier = capped(frontier_of(std::move(at->frontier)));
  return true;
}

std::size_t TermBounds::points() const {
  std::size_t count = 0;
  for (const Block& block : blocks) count += block.frontier.size();
  return count;
}

std::optional<Layout> layout_of(const Xapian::Database& index) {
  const std::string text = index.get_metadata(std::string(kLayoutKey));
  // "<version> <window> <least postings>[ <windows per piece>]"
  std::vector<std::string_view> fields;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  const bool whole = fields.size() == 3 && fields[0] == kWholeTermsVersion;
  if (!whole && !(fields.size() == 4 && fields[0] == kPiecesVersion)) return std::nullopt;
  const auto window = parse_count(fields[1]);
  const auto least = parse_count(fields[2]);
  const auto per_piece = whole ? std::optional<Xapian::docid>(0) : parse_count(fields[3]);
  if (!window || !least || !per_piece) return std::nullopt;
  return Layout{*window, *least, *per_piece};
}

std::optional<TermBounds> stored_bounds(const Xapian::Database& index, const std::string& term) {
  const std::optional<Layout> layout = layout_of(index);
  if (!layout) return std::nullopt;
  return stored_bounds(index, *layout, term);
}

std::optional<TermBounds> stored_bounds(const Xapian::Database& index, const Layout& layout,
                                        const std::string& term) {
  TermBounds bounds;
  if (layout.windows_per_piece > 0 && fits_in_pieces(term)) {
    const std::string listed = index.get_metadata(pieces_key(term));
    if (!listed.empty()) {
      const auto pieces = decode_pieces(listed);
      if (!pieces) return std::nullopt;
      for (std::uint32_t piece : *pieces) {
        const std::string value = index.get_metadata(piece_key(term, piece));
        const std::uint64_t first = std::uint64_t{piece} * layout.windows_per_piece;
        if (value.empty() ||
            !decode(value, first, first + layout.windows_per_piece, bounds.blocks)) {
          return std::nullopt;
        }
      }
      return bounds;
    }
  }
  // Not moved into pieces yet (or in a folder of whole terms).
  const std::string key = term_key(term);
  if (key.size() > kLongestKey) return std::nullopt;
  const std::string value = index.get_metadata(key);
  if (value.empty() || !decode(value, 0, kPastEveryWindow, bounds.blocks)) return std::nullopt;
  return bounds;
}

TermBounds read_bounds(const Xapian::Database& index, const std::string& term,
                       Xapian::docid window_size, std::vector<Xapian::termcount>& lengths,
                       Xapian::termcount unknown) {
  TermBounds bounds;
  Frontier points;
  std::uint32_t window = 0;
  const auto close_window = [&] {
    if (points.empty()) return;
    bounds.blocks.push_back({window, capped(frontier_of(std::move(points)))});
    points.clear();
  };
  const auto end = index.postlist_end(term);
  for (auto at = index.postlist_begin(term); at != end; ++at) {
    const Xapian::docid document = *at;
    const auto in_window = static_cast<std::uint32_t>(document / window_size);
    if (in_window != window) {
      close_window();
      window = in_window;
    }
    Xapian::termcount& length = lengths[document];
    if (length == unknown) length = at.get_doclength();
    points.push_back({at.get_wdf(), length});
  }
  close_window();
  return bounds;
}

Status write_bounds(const std::filesystem::path& index_dir, unsigned threads, const Layout& layout,
                    const std::function<bool()>& stop) {
  // The lengths' pass reads every document of the index: a stop is asked every so many.
  constexpr Xapian::doccount kLengthsBetweenStopLooks = 65536;
  std::atomic<bool> stopped{false};
  const auto stop_now = [&] {
    if (!stopped && stop && stop()) stopped = true;
    return stopped.load();
  };
  try {
    // Every length first, in one pass: each posting read below needs its document's.
    constexpr Xapian::termcount kUnread = ~Xapian::termcount{0};
    std::vector<Xapian::termcount> lengths;
    std::vector<std::string> terms;
    {
      Xapian::Database index(index_dir.string(), Xapian::DB_BACKEND_GLASS);
      lengths.assign(static_cast<std::size_t>(index.get_lastdocid()) + 1, kUnread);
      Xapian::doccount read = 0;
      for (auto it = index.postlist_begin(""); it != index.postlist_end(""); ++it) {
        lengths[*it] = it.get_doclength();
        if (++read % kLengthsBetweenStopLooks == 0 && stop_now()) break;
      }
      if (stop_now()) return fail("the bounds pass was stopped", FailureCode::cancelled);
      terms = long_terms(index, layout);
    }

    std::vector<KeyedValues> values(terms.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&](std::string& failure) {
      try {
        // A handle per thread: the engine's are not shared between threads. Each reads only
        // lengths already read.
        Xapian::Database index(index_dir.string(), Xapian::DB_BACKEND_GLASS);
        std::vector<Xapian::termcount>& known = lengths;
        for (std::size_t t = next++; t < terms.size() && !failed && !stop_now(); t = next++) {
          values[t] =
              keyed_values(terms[t], read_bounds(index, terms[t], layout.window, known, kUnread),
                           layout.windows_per_piece);
        }
      } catch (const Xapian::Error& e) {
        failure = e.get_description();
        failed = true;
      } catch (const std::exception& e) {
        failure = e.what();
        failed = true;
      }
    };
    const unsigned count = static_cast<unsigned>(
        std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, terms.size())));
    std::vector<std::string> failures(count);
    std::vector<std::thread> started;
    for (unsigned i = 1; i < count; ++i) {
      try {
        started.emplace_back(work, std::ref(failures[i]));
      } catch (const std::system_error&) {
        break;  // the threads already running and this one share the terms
      }
    }
    work(failures[0]);
    for (auto& thread : started) thread.join();
    for (const auto& failure : failures) {
      if (!failure.empty()) return fail("Failed to commit index: " + failure);
    }
    if (stopped) return fail("the bounds pass was stopped", FailureCode::cancelled);

    // The folder is flushed to the disk after the build.
    Xapian::WritableDatabase writer(
        index_dir.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
    // What an earlier pass kept in another shape goes first (the build's own folder holds
    // none); pieces of the same shape are written over, and those of terms written no more were
    // kept in step by the syncs.
    const std::optional<Layout> earlier = layout_of(writer);
    const bool same_pieces = layout.windows_per_piece > 0 && earlier &&
                             earlier->window == layout.window &&
                             earlier->windows_per_piece == layout.windows_per_piece;
    std::vector<std::string_view> other_shapes = {kTermKeyPrefix};
    if (!same_pieces) other_shapes = {kTermKeyPrefix, kPiecesKeyPrefix, kPieceKeyPrefix};
    for (const std::string_view prefix : other_shapes) {
      std::vector<std::string> kept;
      const std::string start(prefix);
      for (auto key = writer.metadata_keys_begin(start); key != writer.metadata_keys_end(start);
           ++key) {
        kept.push_back(*key);
      }
      for (const std::string& key : kept) writer.set_metadata(key, "");
    }
    for (const KeyedValues& term : values) {
      for (const auto& [key, value] : term) writer.set_metadata(key, value);
    }
    writer.set_metadata(std::string(kLayoutKey), layout_text(layout));
    writer.commit();
    writer.close();
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  return {};
}

void keep_bounds(Xapian::WritableDatabase& index, const std::vector<Xapian::docid>& rewritten) {
  std::optional<Layout> layout = layout_of(index);
  if (!layout) return;
  std::vector<Xapian::docid> documents = rewritten;
  std::sort(documents.begin(), documents.end());
  documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
  // The postings each term gained, by term.
  std::map<std::string, std::vector<std::pair<Xapian::docid, WdfAtLength>>> gained;
  for (Xapian::docid document : documents) {
    try {
      const Xapian::termcount length = index.get_doclength(document);
      for (auto term = index.termlist_begin(document); term != index.termlist_end(document);
           ++term) {
        if (weighed(*term)) gained[*term].push_back({document, {term.get_wdf(), length}});
      }
    } catch (const Xapian::DocNotFoundError&) {
      // Written, then deleted by the same sync: its postings are gone.
    }
  }
  constexpr Xapian::termcount kUnread = ~Xapian::termcount{0};
  std::vector<Xapian::termcount> lengths;  // for a term whose list has grown long, read once
  // A term whose kept bounds are gone or cannot be read: bounds from its postings when its list
  // is long, none otherwise (then it is read from its postings when searched).
  const auto keep_from_postings = [&](const std::string& term) {
    if (index.get_termfreq(term) < layout->least_postings) {
      index.set_metadata(pieces_key(term), "");
      return;
    }
    if (lengths.empty())
      lengths.assign(static_cast<std::size_t>(index.get_lastdocid()) + 1, kUnread);
    for (const auto& [key, value] :
         keyed_values(term, read_bounds(index, term, layout->window, lengths, kUnread),
                      layout->windows_per_piece)) {
      index.set_metadata(key, value);
    }
  };
  // A folder of whole terms: from this sync on, the terms it touches go into pieces.
  if (layout->windows_per_piece == 0) {
    layout->windows_per_piece = Layout{}.windows_per_piece;
    index.set_metadata(std::string(kLayoutKey), layout_text(*layout));
  }
  const std::uint32_t per_piece = layout->windows_per_piece;
  for (auto& [term, postings] : gained) {
    if (!fits_in_pieces(term)) {
      // Not kept: read from its postings when searched.
      if (term_key(term).size() <= kLongestKey) index.set_metadata(term_key(term), "");
      continue;
    }
    const std::string listed = index.get_metadata(pieces_key(term));
    if (listed.empty()) {
      // Whole, as a folder of whole terms keeps it: raised, and moved into pieces.
      const std::string key = term_key(term);
      const std::string whole = key.size() <= kLongestKey ? index.get_metadata(key) : "";
      TermBounds bounds;
      if (!whole.empty()) index.set_metadata(key, "");
      if (whole.empty() || !decode(whole, 0, kPastEveryWindow, bounds.blocks)) {
        // Not kept until its list is long.
        if (index.get_termfreq(term) >= layout->least_postings) keep_from_postings(term);
        continue;
      }
      for (const auto& [document, posting] : postings)
        bounds.cover(document, posting, layout->window);
      for (const auto& [key_of_piece, value] : keyed_values(term, bounds, per_piece))
        index.set_metadata(key_of_piece, value);
      continue;
    }
    std::optional<std::vector<std::uint32_t>> pieces = decode_pieces(listed);
    if (!pieces) {
      keep_from_postings(term);
      continue;
    }
    bool pieces_changed = false, unreadable = false;
    // The postings piece by piece (they come by increasing document).
    for (auto first = postings.begin(); first != postings.end() && !unreadable;) {
      const std::uint32_t piece = first->first / layout->window / per_piece;
      const auto last = std::find_if(first, postings.end(), [&](const auto& gain) {
        return gain.first / layout->window / per_piece != piece;
      });
      const Postings in_piece(first, last);
      first = last;
      const bool listed_piece = std::binary_search(pieces->begin(), pieces->end(), piece);
      const std::string key = piece_key(term, piece);
      const std::string stored = listed_piece ? index.get_metadata(key) : "";
      const std::uint64_t first_window = std::uint64_t{piece} * per_piece;
      if (listed_piece && stored.empty()) {
        unreadable = true;
        break;
      }
      if (listed_piece && covers_all(stored, in_piece, layout->window, first_window)) continue;
      TermBounds bounds;
      if (listed_piece && !decode(stored, first_window, first_window + per_piece, bounds.blocks)) {
        unreadable = true;
        break;
      }
      bool raised = false;
      for (const auto& [document, posting] : in_piece)
        raised = bounds.cover(document, posting, layout->window) || raised;
      if (raised) index.set_metadata(key, encode(bounds.blocks, first_window));
      if (!listed_piece) {
        pieces->insert(std::upper_bound(pieces->begin(), pieces->end(), piece), piece);
        pieces_changed = true;
      }
    }
    if (unreadable) {
      keep_from_postings(term);
    } else if (pieces_changed) {
      index.set_metadata(pieces_key(term), encode_pieces(*pieces));
    }
  }
}

}  // namespace qm::index_bounds
