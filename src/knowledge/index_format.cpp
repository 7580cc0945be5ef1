/*
 * Translates messages between three shapes: a database row, a search document and the packed bytes
 * stored in that document. make_document and read_document_data are the two halves of one byte
 * layout, so their field order and version byte must change together. The term and key builders
 * give the writer and the searches the same spelling for an id. The term generator and the query
 * parser must likewise agree on prefixes and stemming, or queries would look for terms that no
 * document holds.
 */
#include "knowledge/index_format.h"

#include <array>
#include <charconv>

namespace qm::index_format {
namespace {

// Leads the data of each document. read_document_data refuses other values, so a new field layout
// needs a new number here.
constexpr char kDataVersion = '\x01';

// Writes seven bits per byte, lowest first, with the high bit set while more follow. A length of
// 300 becomes AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 leaves 2. Lengths below 128
// take one byte.
void put_length(std::string& out, std::size_t length) {
  while (length >= 0x80) {
    out.push_back(static_cast<char>((length & 0x7F) | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<char>(length));
}

// The length goes first, so the value may hold newlines, zero bytes or anything else without
// escaping: "abc" is stored as 03 61 62 63.
void put_field(std::string& out, std::string_view value) {
  put_length(out, value.size());
  out.append(value);
}

// Takes one field off the front of `in`. `value` is a view into the same bytes, not a copy, and
// `in` may already be partly consumed when this returns false.
bool get_field(std::string_view& in, std::string_view& value) {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    // The ninth byte is shifted by 56 and is the last one accepted. A tenth would need a shift of
    // 63 and push bits out of the 64-bit length.
    if (in.empty() || shift > 56) return false;
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  if (length > in.size()) return false;
  value = in.substr(0, length);
  in.remove_prefix(length);
  return true;
}

// The whole text must be one decimal number that fits in 64 bits: "-5" passes, while "12a", "+5"
// and an overflowing number fail.
bool parse_id(std::string_view text, std::int64_t& out) {
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace

// Columns are read by position, so this order must match the SELECT list in kDocumentColumns. The
// chain stops at the first column that fails and returns its error text.
Result<StoredMessage> read_stored_message(sqlite3_stmt* stmt) {
  StoredMessage m;
  std::string error;
  if (!sql::read_column(stmt, 0, m.message_id, error) ||
      !sql::read_column(stmt, 1, m.thread_id, error) ||
      !sql::read_column(stmt, 2, m.project_id, error) ||
      !sql::read_column(stmt, 3, m.project_name, error) ||
      !sql::read_column(stmt, 4, m.thread_title, error) ||
      !sql::read_column(stmt, 5, m.content, error) ||
      !sql::read_column(stmt, 6, m.created_at, error)) {
    return fail(std::move(error));
  }
  return m;
}

std::string message_term(std::int64_t message_id) {
  return std::string(kMessageTermPrefix) + std::to_string(message_id);
}
std::string project_term(std::int64_t project_id) {
  return std::string(kProjectTermPrefix) + std::to_string(project_id);
}
std::string thread_term(std::int64_t thread_id) {
  return std::string(kThreadTermPrefix) + std::to_string(thread_id);
}

// Example: -1 gives 7F followed by seven FF bytes, 0 gives 80 and seven zero bytes, and 1 ends in
// 01 instead. Without the flip, negative ids would sort after positive ones.
std::string order_key(std::int64_t id) {
  // Big-endian with the sign bit flipped: byte order equals numeric order.
  const auto bits = static_cast<std::uint64_t>(id) ^ (std::uint64_t{1} << 63);
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
  return key;
}

Xapian::Document make_document(const StoredMessage& message, Xapian::TermGenerator& generator) {
  Xapian::Document doc;
  // Document is a shared handle, so what the generator indexes lands in `doc`. Setting it for each
  // message is what lets one generator serve many.
  generator.set_document(doc);
  generator.index_text(message.content, 1, std::string(kContentPrefix));
  // Leaves a gap in the term positions, so a phrase cannot match across the end of one field and
  // the start of the next.
  generator.increase_termpos();
  generator.index_text(message.project_name, 1, std::string(kProjectNamePrefix));
  generator.increase_termpos();
  generator.index_text(message.thread_title, 1, std::string(kThreadTitlePrefix));
  doc.add_boolean_term(message_term(message.message_id));
  doc.add_boolean_term(project_term(message.project_id));
  doc.add_boolean_term(thread_term(message.thread_id));
  doc.add_value(kMessageOrderSlot, order_key(message.message_id));

  std::string data(1, kDataVersion);
  put_field(data, std::to_string(message.message_id));
  put_field(data, std::to_string(message.thread_id));
  put_field(data, std::to_string(message.project_id));
  put_field(data, message.project_name);
  put_field(data, message.thread_title);
  put_field(data, message.content);
  put_field(data, message.created_at);
  doc.set_data(data);
  return doc;
}

std::optional<StoredMessage> read_document_data(std::string_view data) {
  if (data.empty() || data.front() != kDataVersion) return std::nullopt;
  data.remove_prefix(1);
  std::array<std::string_view, 7> fields;
  for (auto& field : fields) {
    if (!get_field(data, field)) return std::nullopt;
  }
  // Bytes left after the seventh field mean another layout, so the data is refused as a whole.
  if (!data.empty()) return std::nullopt;
  StoredMessage m;
  if (!parse_id(fields[0], m.message_id) || !parse_id(fields[1], m.thread_id) ||
      !parse_id(fields[2], m.project_id)) {
    return std::nullopt;
  }
  m.project_name = fields[3];
  m.thread_title = fields[4];
  m.content = fields[5];
  m.created_at = fields[6];
  return m;
}

std::string project_name_key(std::int64_t project_id) {
  return std::string(kProjectNameKeyPrefix) + std::to_string(project_id);
}
std::string thread_key(std::int64_t thread_id) {
  return std::string(kThreadKeyPrefix) + std::to_string(thread_id);
}
// The id comes first because decimal digits contain no newline: the first newline ends the id,
// even when the title has newlines of its own.
std::string thread_value(std::int64_t project_id, std::string_view title) {
  std::string value = std::to_string(project_id);
  value.push_back('\n');
  value.append(title);
  return value;
}

Xapian::TermGenerator make_term_generator() {
  Xapian::TermGenerator generator;
  generator.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
  return generator;
}

Xapian::QueryParser make_query_parser() {
  Xapian::QueryParser parser;
  // The default fields, in this order: content, project_name, thread_title.
  parser.add_prefix("", std::string(kContentPrefix));
  parser.add_prefix("", std::string(kProjectNamePrefix));
  parser.add_prefix("", std::string(kThreadTitlePrefix));
  parser.add_prefix("content", std::string(kContentPrefix));
  parser.add_prefix("project_name", std::string(kProjectNamePrefix));
  parser.add_prefix("thread_title", std::string(kThreadTitlePrefix));
  // A boolean prefix filters without adding to the score: "project_id:7" becomes the term XP7,
  // just as project_term(7) spells it.
  parser.add_boolean_prefix("project_id", std::string(kProjectTermPrefix));
  parser.add_boolean_prefix("thread_id", std::string(kThreadTermPrefix));
  parser.set_default_op(Xapian::Query::OP_OR);
  parser.set_stemming_strategy(Xapian::QueryParser::STEM_NONE);
  return parser;
}

Xapian::BM25Weight make_weight() {
  // The arguments are k1, k2, k3, b and the minimum normalised length. With 0.5 as that minimum, a
  // message shorter than half the average length gains no further score for being short.
  return Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5);
}

}  // namespace qm::index_format
