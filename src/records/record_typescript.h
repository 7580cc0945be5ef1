#pragma once
// TypeScript declarations of described records, so the page's types come from the same
// descriptions as the readers and the writer (tools/record_types.cpp writes the page's file).
//
// A record has two forms, and each declaration states the one the page meets:
//   received  the writer's text: every key present, an absent optional or three-state as null
//   sent      the reader's rule: a key may be left out when its field has a default or is
//             optional or three-state (null is accepted where the kind is)
// A record the page both sends and receives is declared in the received form, which the reader
// accepts as well. Nested records take the form of the record that holds them.
//
// Kinds map as: text and UtcTime to string; the integers to number; the floats to number, or in
// the received form number | null (the writer's null for a value that is not finite); bool to
// boolean; a list to T[]; a source triple to a tuple of its id, score and rank; a closed set to
// the union of its names; a nested record to its message name.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "records/record.h"
#include "records/utc_time_codec.h"

namespace qm {

enum class RecordForm { sent, received };

class TypeScriptRecords {
 public:
  // Declares T in `form`, with the records it holds.
  template <DescribedRecord T>
  void add(RecordForm form) {
    const auto& d = description_of<T>();
    const void* identity = &d;
    Entry& entry = entries_[std::string(d.name)];
    if (entry.identity != nullptr && entry.identity != identity) {
      clashes_.push_back(std::string(d.name));
      return;
    }
    entry.identity = identity;
    bool& seen = form == RecordForm::received ? entry.received : entry.sent;
    if (seen) return;
    seen = true;
    entry.render = [](TypeScriptRecords& records, RecordForm as) { return records.body<T>(as); };
    // Visits the nested records now, so that every record is known before any is written.
    std::apply([&](const auto&... f) { (type_text<member_of<decltype(f)>>(form), ...); }, d.fields);
  }

  // Names declared by two different records; a file with a clash would be wrong, so the
  // generator refuses to write it.
  const std::vector<std::string>& clashes() const { return clashes_; }

  // Every declared record, in name order.
  std::string text() {
    std::string out;
    for (auto& [name, entry] : entries_) {
      const RecordForm form = entry.received ? RecordForm::received : RecordForm::sent;
      out += "\nexport interface " + name + " {\n";
      out += entry.render(*this, form);
      out += "}\n";
    }
    return out;
  }

 private:
  using Renderer = std::string (*)(TypeScriptRecords&, RecordForm);
  struct Entry {
    const void* identity = nullptr;
    bool sent = false;
    bool received = false;
    Renderer render = nullptr;
  };

  template <class F>
  using member_of = typename std::decay_t<F>::member_type;

  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {
    using value_type = T;
  };
  template <class T>
  struct IsTriState : std::false_type {};
  template <class T>
  struct IsTriState<TriState<T>> : std::true_type {
    using value_type = T;
  };
  template <class T>
  struct IsList : std::false_type {};
  template <class T>
  struct IsList<std::vector<T>> : std::true_type {
    using value_type = T;
  };
  template <class>
  static constexpr bool kUnknownKind = false;

  template <DescribedRecord T>
  std::string body(RecordForm form) {
    std::string out;
    std::apply(
        [&](const auto&... f) {
          ((out += "  " + property_text(f.name) + (key_may_be_left_out(f, form) ? "?: " : ": ") +
                   type_text<member_of<decltype(f)>>(form) + ";\n"),
           ...);
        },
        description_of<T>().fields);
    return out;
  }

  // In the sent form a key may be missing exactly when the reader settles it without failing.
  template <class F>
  static bool key_may_be_left_out(const F& f, RecordForm form) {
    if (form == RecordForm::received) return false;
    return f.fallback.has_value() || Codec<member_of<F>>::absent_when_missing;
  }

  // A key that is not an identifier is written as a string.
  static std::string property_text(std::string_view key) {
    const auto identifier_char = [](char c, bool first) {
      return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             (!first && c >= '0' && c <= '9');
    };
    bool identifier = !key.empty();
    for (std::size_t i = 0; i < key.size() && identifier; ++i) {
      identifier = identifier_char(key[i], i == 0);
    }
    if (identifier) return std::string(key);
    std::string quoted;
    JsonWriter(quoted, JsonStyle::compact).string(key);
    return quoted;
  }

  // The writer writes a float that is not finite as null; the reader wants a number.
  static std::string float_text(RecordForm form) {
    return form == RecordForm::received ? "number | null" : "number";
  }

  static std::string or_null(std::string type) {
    constexpr std::string_view kNull = " | null";
    const bool has_null = type.size() >= kNull.size() &&
                          type.compare(type.size() - kNull.size(), kNull.size(), kNull) == 0;
    return has_null ? type : type + std::string(kNull);
  }

  static std::string element_text(std::string type) {
    if (type.find(" | ") == std::string::npos) return type + "[]";
    std::string out = "(";
    return out.append(type).append(")[]");
  }

  template <class M>
  std::string type_text(RecordForm form) {
    if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, UtcTime>) {
      return "string";
    } else if constexpr (std::is_same_v<M, bool>) {
      return "boolean";
    } else if constexpr (std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::uint16_t> ||
                         std::is_same_v<M, std::uint64_t>) {
      return "number";
    } else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, double>) {
      return float_text(form);
    } else if constexpr (std::is_same_v<M, SourceTriple>) {
      return "[number, " + float_text(form) + ", number]";
    } else if constexpr (IsOptional<M>::value) {
      return or_null(type_text<typename IsOptional<M>::value_type>(form));
    } else if constexpr (IsTriState<M>::value) {
      return or_null(type_text<typename IsTriState<M>::value_type>(form));
    } else if constexpr (IsList<M>::value) {
      return element_text(type_text<typename IsList<M>::value_type>(form));
    } else if constexpr (ClosedSet<M>) {
      std::string out;
      for (std::string_view name : closed_set_names(static_cast<const M*>(nullptr))) {
        if (!out.empty()) out += " | ";
        out.append(1, '"').append(name).append(1, '"');
      }
      return out;
    } else if constexpr (DescribedRecord<M>) {
      add<M>(form);
      return std::string(description_of<M>().name);
    } else {
      static_assert(kUnknownKind<M>, "a field kind without a TypeScript form");
    }
  }

  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<std::string> clashes_;
};

}  // namespace qm
