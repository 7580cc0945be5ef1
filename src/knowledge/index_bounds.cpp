#include "knowledge/index_bounds.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::index_bounds {
namespace {

constexpr std::string_view kLayoutVersion = "1";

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

// Each block as the gap from the window after the one before, its count of points, and each
// point as the growth in length and in frequency from the one before.
std::string encode(const TermBounds& bounds) {
  std::string out;
  std::uint64_t next_window = 0;
  for (const Block& block : bounds.blocks) {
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

std::optional<TermBounds> decode(std::string_view in) {
  TermBounds bounds;
  std::uint64_t next_window = 0;
  while (!in.empty()) {
    std::uint64_t gap = 0, count = 0;
    if (!get_varint(in, gap) || !get_varint(in, count) || count == 0 || count > kMostPoints)
      return std::nullopt;
    Block& block = bounds.blocks.emplace_back();
    const std::uint64_t window = next_window + gap;
    if (window > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    block.window = static_cast<std::uint32_t>(window);
    next_window = window + 1;
    std::uint64_t length = 0, wdf = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t length_gap = 0, wdf_gap = 0;
      if (!get_varint(in, length_gap) || !get_varint(in, wdf_gap)) return std::nullopt;
      length += length_gap;
      wdf += wdf_gap;
      if (length > std::numeric_limits<Xapian::termcount>::max() ||
          wdf > std::numeric_limits<Xapian::termcount>::max()) {
        return std::nullopt;
      }
      block.frontier.push_back(
          {static_cast<Xapian::termcount>(wdf), static_cast<Xapian::termcount>(length)});
    }
  }
  return bounds;
}

// Whether the bounds encoded in `in` (well formed, which is checked) already cover every one of
// `postings` (by increasing document), read where they lie: a sync's document holds hundreds of
// terms, each with a block for every window of a long index, and nearly all of its postings
// are covered already.
bool covers_all(std::string_view in,
                const std::vector<std::pair<Xapian::docid, WdfAtLength>>& postings,
                Xapian::docid window_size) {
  auto next = postings.begin();
  std::uint64_t next_window = 0;
  while (!in.empty()) {
    std::uint64_t gap = 0, count = 0;
    if (!get_varint(in, gap) || !get_varint(in, count) || count == 0 || count > kMostPoints)
      return false;
    const std::uint64_t window = next_window + gap;
    if (window > std::numeric_limits<std::uint32_t>::max()) return false;
    next_window = window + 1;
    // Postings of windows before this one have no block.
    if (next != postings.end() && next->first / window_size < window) return false;
    std::uint64_t length = 0, wdf = 0;
    WdfAtLength points[kMostPoints];
    for (std::uint64_t i = 0; i < count; ++i) {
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
    if (it.get_termfreq() >= layout.least_postings && term_key(term).size() <= kLongestKey) {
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

bool TermBounds::cover(Xapian::docid document, WdfAtLength posting, Xapian::docid window_size) {
  const auto window = static_cast<std::uint32_t>(document / window_size);
  const auto at =
      std::lower_bound(blocks.begin(), blocks.end(), window,
                       [](const Block& block, std::uint32_t w) { return block.window < w; });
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
  // "<version> <window> <least postings>"
  const std::size_t first = text.find(' ');
  const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second == std::string::npos || std::string_view(text).substr(0, first) != kLayoutVersion)
    return std::nullopt;
  const auto window = parse_count(std::string_view(text).substr(first + 1, second - first - 1));
  const auto least = parse_count(std::string_view(text).substr(second + 1));
  if (!window || !least) return std::nullopt;
  return Layout{*window, *least};
}

std::optional<TermBounds> stored_bounds(const Xapian::Database& index, const std::string& term) {
  const std::string key = term_key(term);
  if (key.size() > kLongestKey) return std::nullopt;
  const std::string value = index.get_metadata(key);
  if (value.empty()) return std::nullopt;
  return decode(value);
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

    std::vector<std::string> values(terms.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&](std::string& failure) {
      try {
        // A handle per thread: the engine's are not shared between threads. Each reads only
        // lengths already read.
        Xapian::Database index(index_dir.string(), Xapian::DB_BACKEND_GLASS);
        std::vector<Xapian::termcount>& known = lengths;
        for (std::size_t t = next++; t < terms.size() && !failed && !stop_now(); t = next++) {
          values[t] = encode(read_bounds(index, terms[t], layout.window, known, kUnread));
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
    for (std::size_t t = 0; t < terms.size(); ++t)
      writer.set_metadata(term_key(terms[t]), values[t]);
    writer.set_metadata(std::string(kLayoutKey), std::string(kLayoutVersion) + " " +
                                                     std::to_string(layout.window) + " " +
                                                     std::to_string(layout.least_postings));
    writer.commit();
    writer.close();
  } catch (const Xapian::Error& e) {
    return fail("Failed to commit index: " + e.get_description());
  }
  return {};
}

void keep_bounds(Xapian::WritableDatabase& index, const std::vector<Xapian::docid>& rewritten) {
  const std::optional<Layout> layout = layout_of(index);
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
  for (auto& [term, postings] : gained) {
    const std::string key = term_key(term);
    if (key.size() > kLongestKey) continue;
    const std::string stored = index.get_metadata(key);
    if (!stored.empty() && covers_all(stored, postings, layout->window)) continue;
    if (std::optional<TermBounds> bounds = stored.empty() ? std::nullopt : decode(stored)) {
      bool raised = false;
      for (const auto& [document, posting] : postings)
        raised = bounds->cover(document, posting, layout->window) || raised;
      if (raised) index.set_metadata(key, encode(*bounds));
    } else if (index.get_termfreq(term) >= layout->least_postings) {
      if (lengths.empty())
        lengths.assign(static_cast<std::size_t>(index.get_lastdocid()) + 1, kUnread);
      index.set_metadata(key, encode(read_bounds(index, term, layout->window, lengths, kUnread)));
    }
  }
}

}  // namespace qm::index_bounds
