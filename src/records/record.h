#pragma once
// Records: one description per record drives its readers and its writer (and, through
// storage/record_rows.h, its row mapping).
//
// DECLARING A RECORD
//   struct CapsuleMeta {                         // a plain struct, fields in declaration order
//     std::string id;
//     std::optional<std::string> color;
//     std::optional<bool> is_default;
//   };
//   QM_RECORD(CapsuleMeta, "CapsuleMeta",        // type, message name used in failure texts
//             QM_FIELD(id), QM_FIELD(color), QM_FIELD(is_default))
//
//   QM_FIELD(member) names the JSON key after the member; ::qm::field("key", &Self::member)
//   gives another key. Append .or_default(value) for a field that takes `value` when its key is
//   missing (object form) or the array ends before it (array form). The macro must stand in
//   namespace qm, after the struct.
//
// FIELD KINDS, chosen by the member's C++ type
//   std::string               text                      expected "a string"
//   std::int64_t              64-bit signed integer     "i64"
//   std::uint16_t             16-bit unsigned (ports)   "u16"
//   std::uint64_t             64-bit unsigned count     "usize"
//   float                     single precision (score)  "f32"   written shortest float form
//   double                    double                    "f64"
//   bool                      boolean                   "a boolean"
//   std::optional<T>          optional T: null, or (object form) the key left out, is absent
//   TriState<T>               three-state: key left out = keep, null = clear, value = set
//   std::vector<T>            list of T                 "a sequence"
//   SourceTriple              [message id, score, rank] "a tuple of size 3"
//   another QM_RECORD type    nested record             "struct {Name}"
//   an enum with QM_CLOSED_SET  closed set of names     "string or map"
//   UtcTime (platform/time_text.h) RFC 3339 date and time, written in UTC ending in "Z"
//
//   Presence: a field without a default whose kind is neither optional nor three-state is
//   required ("missing field `x`"). In the array form every field without a default needs its
//   element ("invalid length k, expected struct Name with N elements").
//
// USING A RECORD
//   read_value<T>(const nlohmann::json&)   argument reader (object or array form, keys visited
//                                          in the parsed object's sorted order)
//   read_json_text<T>(std::string_view)    text reader (text order, duplicates refused,
//                                          " at line L column C" on every failure)
//   write_json(const T&, JsonStyle)        compact or pretty text, keys in declaration order
//   to_json_value(const T&)                value tree (objects then sort their keys)
//   The same functions serve plain values too: write_json(std::vector<T>), read_value<int64_t>.

#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/json_text_reader.h"
#include "json/json_write.h"
#include "json/read_errors.h"

namespace qm {

// ---- three-state fields ----------------------------------------------------------------------

template <class T>
struct TriState {
  enum class State { keep, clear, set };
  State state = State::keep;
  T value{};

  static TriState keep() { return {}; }
  static TriState clear() { return {State::clear, T{}}; }
  static TriState set(T v) { return {State::set, std::move(v)}; }
  bool is_keep() const { return state == State::keep; }
  bool is_clear() const { return state == State::clear; }
  bool is_set() const { return state == State::set; }
  // The column's new value when the field is not kept: the value, or none for clear.
  std::optional<T> as_optional() const {
    return is_set() ? std::optional<T>(value) : std::optional<T>();
  }
  bool operator==(const TriState&) const = default;
};

// ---- source triples: [message id, score, rank] ------------------------------------------------

struct SourceTriple {
  std::int64_t message_id = 0;
  float score = 0;
  std::int64_t rank = 0;
  bool operator==(const SourceTriple&) const = default;
};

// ---- declarations ------------------------------------------------------------------------------

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view name;
  M R::*member;
  std::optional<M> fallback;

  template <class V>
  Field or_default(V&& value) const {
    Field f = *this;
    f.fallback = M(std::forward<V>(value));
    return f;
  }
};

template <class R, class M>
Field<R, M> field(std::string_view name, M R::*member) {
  return Field<R, M>{name, member, std::nullopt};
}

template <class R, class... F>
struct RecordDescription {
  static constexpr std::size_t size = sizeof...(F);
  std::string_view name;
  std::tuple<F...> fields;
  std::array<std::string_view, sizeof...(F)> keys;
  std::string struct_text;                            // "struct Name"
  std::string length_text;                            // "struct Name with N elements"
  std::array<std::string, sizeof...(F)> quoted_keys;  // as the writer puts them
};

template <class R, class... F>
RecordDescription<R, F...> describe(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, R> && ...),
                "every field must belong to the described record");
  static_assert(sizeof...(F) <= 64, "a record holds at most 64 fields");
  RecordDescription<R, F...> d{name, std::tuple<F...>(fields...), {fields.name...}, {}, {}};
  d.struct_text = "struct " + std::string(name);
  d.length_text = d.struct_text + " with " + std::to_string(sizeof...(F)) + " elements";
  for (std::size_t i = 0; i < sizeof...(F); ++i) d.quoted_keys[i] = quoted_key_text(d.keys[i]);
  return d;
}

#define QM_RECORD(Type, Name, ...)                                           \
  inline const auto& describe_record(const Type*) {                          \
    using Self = Type;                                                       \
    static const auto description = ::qm::describe<Type>(Name, __VA_ARGS__); \
    return description;                                                      \
  }
#define QM_FIELD(member) ::qm::field(#member, &Self::member)

template <class T>
concept DescribedRecord = requires {
  describe_record(static_cast<const T*>(nullptr));
};

template <DescribedRecord T>
const auto& description_of() {
  return describe_record(static_cast<const T*>(nullptr));
}

// A record's field count: the number of columns its query must select, in field order.
template <DescribedRecord T>
inline constexpr std::size_t kFieldCount = std::decay_t<decltype(description_of<T>())>::size;

// A closed set of names: an enum whose values 0..n-1 carry the names in declared order.
#define QM_CLOSED_SET(Type, ...)                                           \
  inline std::span<const std::string_view> closed_set_names(const Type*) { \
    static constexpr std::string_view names[] = {__VA_ARGS__};             \
    return names;                                                          \
  }

template <class E>
concept ClosedSet = std::is_enum_v<E> && requires {
  closed_set_names(static_cast<const E*>(nullptr));
};

template <ClosedSet E>
std::string_view closed_set_name(E value) {
  return closed_set_names(static_cast<const E*>(nullptr))[static_cast<std::size_t>(value)];
}

// ---- reading context of the argument reader --------------------------------------------------

struct ValueReadContext {
  std::string error;
  std::string_view null_text = kFoundNullInArgument;

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
  bool invalid_type(const nlohmann::json& found, std::string_view expected) {
    return fail(invalid_type_text(found_value(found, null_text), expected));
  }
};

// ---- codecs: one per kind --------------------------------------------------------------------
// Codec<T> offers from_value (parsed JSON), from_text (streaming text), write and to_value.
// `absent_when_missing` marks kinds that an object may leave out without failing.

template <class T>
struct Codec;

namespace detail {

bool number_of(const nlohmann::json& v, JsonNumber& out);
// The number that stands in the text (after whitespace), or the invalid-type failure naming
// `expected`. Custom failures raised later take their position from the cursor.
bool text_number(JsonTextReader& in, JsonNumber& out, std::string_view expected);

bool accept_i64(const JsonNumber& n, std::int64_t& out, std::string& error);
bool accept_u16(const JsonNumber& n, std::uint16_t& out, std::string& error);
bool accept_u64(const JsonNumber& n, std::uint64_t& out, std::string& error);
double number_as_f64(const JsonNumber& n);
float number_as_f32(const JsonNumber& n);

template <class Tuple, class F, std::size_t... I>
bool with_field_at(const Tuple& fields, std::size_t index, F&& f, std::index_sequence<I...>) {
  bool result = false;
  (void)((I == index ? (result = f(std::get<I>(fields)), true) : false) || ...);
  return result;
}

template <class Tuple, class F>
bool with_field_at(const Tuple& fields, std::size_t index, F&& f) {
  return with_field_at(fields, index, std::forward<F>(f),
                       std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <std::size_t N>
std::size_t find_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return i;
  }
  return N;
}

}  // namespace detail

// Integers and numbers share one shape: classify, then accept by the target's range.
#define QM_NUMBER_CODEC(Type, Expected, Accept)                                        \
  template <>                                                                          \
  struct Codec<Type> {                                                                 \
    static constexpr bool absent_when_missing = false;                                 \
    static constexpr std::string_view expected = Expected;                             \
    static bool from_value(const nlohmann::json& v, Type& out, ValueReadContext& cx) { \
      JsonNumber n;                                                                    \
      if (!detail::number_of(v, n)) return cx.invalid_type(v, expected);               \
      return Accept(n, out, cx.error);                                                 \
    }                                                                                  \
    static bool from_text(JsonTextReader& in, Type& out) {                             \
      JsonNumber n;                                                                    \
      if (!detail::text_number(in, n, expected)) return false;                         \
      std::string error;                                                               \
      if (Accept(n, out, error)) return true;                                          \
      in.fail_custom(std::move(error));                                                \
      in.fix_position();                                                               \
      return false;                                                                    \
    }                                                                                  \
    static void write(JsonWriter& w, Type v) { w.u64(v); }                             \
    static nlohmann::json to_value(Type v) { return v; }                               \
  };

QM_NUMBER_CODEC(std::uint16_t, "u16", detail::accept_u16)
QM_NUMBER_CODEC(std::uint64_t, "usize", detail::accept_u64)
#undef QM_NUMBER_CODEC

template <>
struct Codec<std::int64_t> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "i64";
  static bool from_value(const nlohmann::json& v, std::int64_t& out, ValueReadContext& cx) {
    JsonNumber n;
    if (!detail::number_of(v, n)) return cx.invalid_type(v, expected);
    return detail::accept_i64(n, out, cx.error);
  }
  static bool from_text(JsonTextReader& in, std::int64_t& out) {
    JsonNumber n;
    if (!detail::text_number(in, n, expected)) return false;
    std::string error;
    if (detail::accept_i64(n, out, error)) return true;
    in.fail_custom(std::move(error));
    in.fix_position();
    return false;
  }
  static void write(JsonWriter& w, std::int64_t v) { w.i64(v); }
  static nlohmann::json to_value(std::int64_t v) { return v; }
};

template <>
struct Codec<double> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "f64";
  static bool from_value(const nlohmann::json& v, double& out, ValueReadContext& cx) {
    JsonNumber n;
    if (!detail::number_of(v, n)) return cx.invalid_type(v, expected);
    out = detail::number_as_f64(n);
    return true;
  }
  static bool from_text(JsonTextReader& in, double& out) {
    JsonNumber n;
    if (!detail::text_number(in, n, expected)) return false;
    out = detail::number_as_f64(n);
    return true;
  }
  static void write(JsonWriter& w, double v) { w.f64(v); }
  static nlohmann::json to_value(double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
  }
};

template <>
struct Codec<float> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "f32";
  static bool from_value(const nlohmann::json& v, float& out, ValueReadContext& cx) {
    JsonNumber n;
    if (!detail::number_of(v, n)) return cx.invalid_type(v, expected);
    out = detail::number_as_f32(n);
    return true;
  }
  static bool from_text(JsonTextReader& in, float& out) {
    JsonNumber n;
    if (!detail::text_number(in, n, expected)) return false;
    out = detail::number_as_f32(n);
    return true;
  }
  static void write(JsonWriter& w, float v) { w.f32(v); }
  static nlohmann::json to_value(float v) {
    return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json(nullptr);
  }
};

template <>
struct Codec<bool> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "a boolean";
  static bool from_value(const nlohmann::json& v, bool& out, ValueReadContext& cx) {
    if (!v.is_boolean()) return cx.invalid_type(v, expected);
    out = v.get<bool>();
    return true;
  }
  static bool from_text(JsonTextReader& in, bool& out);
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static nlohmann::json to_value(bool v) { return v; }
};

template <>
struct Codec<std::string> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "a string";
  static bool from_value(const nlohmann::json& v, std::string& out, ValueReadContext& cx) {
    if (!v.is_string()) return cx.invalid_type(v, expected);
    out = v.get_ref<const std::string&>();
    return true;
  }
  static bool from_text(JsonTextReader& in, std::string& out);
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool absent_when_missing = true;
  static bool from_value(const nlohmann::json& v, std::optional<T>& out, ValueReadContext& cx) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::from_value(v, value, cx)) return false;
    out = std::move(value);
    return true;
  }
  static bool from_text(JsonTextReader& in, std::optional<T>& out) {
    if (in.skip_whitespace() == 'n') {
      in.eat();
      if (!in.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::from_text(in, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static nlohmann::json to_value(const std::optional<T>& v) {
    return v ? Codec<T>::to_value(*v) : nlohmann::json(nullptr);
  }
};

template <class T>
struct Codec<TriState<T>> {
  static constexpr bool absent_when_missing = true;  // left out: keep
  static bool from_value(const nlohmann::json& v, TriState<T>& out, ValueReadContext& cx) {
    if (v.is_null()) {
      out = TriState<T>::clear();
      return true;
    }
    T value{};
    if (!Codec<T>::from_value(v, value, cx)) return false;
    out = TriState<T>::set(std::move(value));
    return true;
  }
  static bool from_text(JsonTextReader& in, TriState<T>& out) {
    std::optional<T> value;
    if (!Codec<std::optional<T>>::from_text(in, value)) return false;
    out = value ? TriState<T>::set(std::move(*value)) : TriState<T>::clear();
    return true;
  }
  static void write(JsonWriter& w, const TriState<T>& v) {
    if (v.is_set()) {
      Codec<T>::write(w, v.value);
    } else {
      w.null();
    }
  }
  static nlohmann::json to_value(const TriState<T>& v) {
    return v.is_set() ? Codec<T>::to_value(v.value) : nlohmann::json(nullptr);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "a sequence";
  static bool from_value(const nlohmann::json& v, std::vector<T>& out, ValueReadContext& cx) {
    if (!v.is_array()) return cx.invalid_type(v, expected);
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      T value{};
      if (!Codec<T>::from_value(element, value, cx)) return false;
      out.push_back(std::move(value));
    }
    return true;
  }
  static bool from_text(JsonTextReader& in, std::vector<T>& out) {
    const int c = in.skip_whitespace();
    if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
    if (c != '[') return in.fail_invalid_type(expected);
    if (!in.enter_container()) return false;
    in.eat();
    out.clear();
    bool ok = true;
    bool first = true;
    for (;;) {
      const int r = in.next_element(first);
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 0) break;
      T value{};
      if (!Codec<T>::from_text(in, value)) {
        ok = false;
        break;
      }
      out.push_back(std::move(value));
    }
    in.leave_container();
    ok = in.end_array(ok);
    in.fix_position();
    return ok;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
  static nlohmann::json to_value(const std::vector<T>& v) {
    auto array = nlohmann::json::array();
    for (const auto& element : v) array.push_back(Codec<T>::to_value(element));
    return array;
  }
};

template <>
struct Codec<SourceTriple> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "a tuple of size 3";
  static bool from_value(const nlohmann::json& v, SourceTriple& out, ValueReadContext& cx);
  static bool from_text(JsonTextReader& in, SourceTriple& out);
  static void write(JsonWriter& w, const SourceTriple& v) {
    w.begin_array();
    w.i64(v.message_id);
    w.f32(v.score);
    w.i64(v.rank);
    w.end_array();
  }
  static nlohmann::json to_value(const SourceTriple& v) {
    return nlohmann::json::array({v.message_id, Codec<float>::to_value(v.score), v.rank});
  }
};

// ---- closed sets ----------------------------------------------------------------------------

namespace detail {
// Reads a closed-set name from a parsed value; the index of the name, or -1 with the failure.
int closed_set_from_value(const nlohmann::json& v, std::span<const std::string_view> names,
                          ValueReadContext& cx);
int closed_set_from_text(JsonTextReader& in, std::span<const std::string_view> names);
}  // namespace detail

template <ClosedSet E>
struct Codec<E> {
  static constexpr bool absent_when_missing = false;
  static std::span<const std::string_view> names() {
    return closed_set_names(static_cast<const E*>(nullptr));
  }
  static bool from_value(const nlohmann::json& v, E& out, ValueReadContext& cx) {
    const int index = detail::closed_set_from_value(v, names(), cx);
    if (index < 0) return false;
    out = static_cast<E>(index);
    return true;
  }
  static bool from_text(JsonTextReader& in, E& out) {
    const int index = detail::closed_set_from_text(in, names());
    if (index < 0) return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(JsonWriter& w, E v) { w.string(closed_set_name(v)); }
  static nlohmann::json to_value(E v) { return std::string(closed_set_name(v)); }
};

// ---- records ---------------------------------------------------------------------------------

template <DescribedRecord T>
struct Codec<T> {
  static constexpr bool absent_when_missing = false;

  static const auto& desc() { return description_of<T>(); }

  // Settles the fields that no key or element gave, in declaration order.
  template <class Fail>
  static bool settle_missing(T& out, const std::bitset<64>& seen, Fail&& fail_missing) {
    bool ok = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (void)((ok = settle_one(out, f, seen[index++], fail_missing)) && ...);
        },
        desc().fields);
    return ok;
  }

  template <class F, class Fail>
  static bool settle_one(T& out, const F& f, bool seen, Fail& fail_missing) {
    using M = typename F::member_type;
    if (seen) return true;
    if (f.fallback) {
      out.*f.member = *f.fallback;
      return true;
    }
    if constexpr (Codec<M>::absent_when_missing) {
      out.*f.member = M{};
      return true;
    } else {
      return fail_missing(f.name);
    }
  }

  // ---- argument reader
  static bool from_value(const nlohmann::json& v, T& out, ValueReadContext& cx) {
    const auto& d = desc();
    if (v.is_object()) {
      std::bitset<64> seen;
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        const std::size_t index = detail::find_key(d.keys, it.key());
        if (index == d.size) continue;
        seen.set(index);
        const bool ok = detail::with_field_at(d.fields, index, [&](const auto& f) {
          using M = typename std::decay_t<decltype(f)>::member_type;
          return Codec<M>::from_value(*it, out.*f.member, cx);
        });
        if (!ok) return false;
      }
      return settle_missing(
          out, seen, [&](std::string_view name) { return cx.fail(missing_field_text(name)); });
    }
    if (v.is_array()) {
      const std::size_t length = v.size();
      std::size_t next = 0;
      bool ok = true;
      std::apply(
          [&](const auto&... f) {
            (void)((ok = array_field_from_value(v, length, next, out, f, cx)) && ...);
          },
          d.fields);
      if (!ok) return false;
      if (next < length) return cx.fail(invalid_length_text(length, kFewerElementsInArray));
      return true;
    }
    return cx.invalid_type(v, d.struct_text);
  }

  template <class F>
  static bool array_field_from_value(const nlohmann::json& v, std::size_t length, std::size_t& next,
                                     T& out, const F& f, ValueReadContext& cx) {
    using M = typename F::member_type;
    if (next < length) return Codec<M>::from_value(v[next++], out.*f.member, cx);
    if (f.fallback) {
      out.*f.member = *f.fallback;
      return true;
    }
    return cx.fail(invalid_length_text(length, desc().length_text));
  }

  // ---- text reader
  static bool from_text(JsonTextReader& in, T& out) {
    const auto& d = desc();
    const int c = in.skip_whitespace();
    if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
    bool ok = true;
    if (c == '{') {
      if (!in.enter_container()) return false;
      in.eat();
      ok = object_from_text(in, out);
      in.leave_container();
      ok = in.end_object(ok);
    } else if (c == '[') {
      if (!in.enter_container()) return false;
      in.eat();
      ok = array_from_text(in, out);
      in.leave_container();
      ok = in.end_array(ok);
    } else {
      return in.fail_invalid_type(d.struct_text);
    }
    in.fix_position();
    return ok;
  }

  static bool object_from_text(JsonTextReader& in, T& out) {
    const auto& d = desc();
    std::bitset<64> seen;
    std::string key;
    bool first = true;
    for (;;) {
      const int r = in.next_key(first);
      if (r < 0) return false;
      if (r == 0) break;
      if (!in.parse_key(key)) return false;
      const std::size_t index = detail::find_key(d.keys, key);
      if (index == d.size) {
        if (!in.parse_colon() || !in.ignore_value()) return false;
        continue;
      }
      if (seen.test(index)) return in.fail_custom(duplicate_field_text(d.keys[index]));
      seen.set(index);
      if (!in.parse_colon()) return false;
      const bool ok = detail::with_field_at(d.fields, index, [&](const auto& f) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        return Codec<M>::from_text(in, out.*f.member);
      });
      if (!ok) return false;
    }
    return settle_missing(
        out, seen, [&](std::string_view name) { return in.fail_custom(missing_field_text(name)); });
  }

  static bool array_from_text(JsonTextReader& in, T& out) {
    bool ok = true;
    bool first = true;
    bool ended = false;
    std::size_t given = 0;
    std::apply(
        [&](const auto&... f) {
          (void)((ok = array_field_from_text(in, first, ended, given, out, f)) && ...);
        },
        desc().fields);
    return ok;
  }

  template <class F>
  static bool array_field_from_text(JsonTextReader& in, bool& first, bool& ended,
                                    std::size_t& given, T& out, const F& f) {
    using M = typename F::member_type;
    if (!ended) {
      const int r = in.next_element(first);
      if (r < 0) return false;
      if (r > 0) {
        ++given;
        return Codec<M>::from_text(in, out.*f.member);
      }
      ended = true;
    }
    if (f.fallback) {
      out.*f.member = *f.fallback;
      return true;
    }
    return in.fail_custom(invalid_length_text(given, desc().length_text));
  }

  // ---- writers
  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    write_members(w, v, std::make_index_sequence<std::decay_t<decltype(desc())>::size>{});
    w.end_object();
  }

  template <std::size_t... I>
  static void write_members(JsonWriter& w, const T& v, std::index_sequence<I...>) {
    const auto& d = desc();
    ((w.quoted_key(d.quoted_keys[I]),
      Codec<typename std::tuple_element_t<I, std::decay_t<decltype(d.fields)>>::member_type>::write(
          w, v.*std::get<I>(d.fields).member)),
     ...);
  }

  static nlohmann::json to_value(const T& v) {
    auto object = nlohmann::json::object();
    std::apply(
        [&](const auto&... f) {
          ((object[std::string(f.name)] =
                Codec<typename std::decay_t<decltype(f)>::member_type>::to_value(v.*f.member)),
           ...);
        },
        desc().fields);
    return object;
  }
};

// ---- entry points --------------------------------------------------------------------------

// Argument reader: the record (or value) from a parsed JSON value, or the reader's text.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  ValueReadContext cx;
  T out{};
  if (!Codec<T>::from_value(value, out, cx)) return fail(std::move(cx.error));
  return out;
}

// Text reader: the whole text must be one value, whitespace around it allowed.
template <class T>
Result<T> read_json_text(std::string_view text) {
  JsonTextReader in(text);
  T out{};
  if (!Codec<T>::from_text(in, out) || !in.finish()) return fail(in.error_text());
  return out;
}

template <class T>
void write_json(JsonWriter& writer, const T& value) {
  Codec<T>::write(writer, value);
}

// A record kind whose texts run to megabytes may declare, next to its description,
//   std::size_t json_size_hint(const Kind&);
// a close estimate of its compact text's length, so that the text is written into one buffer.
template <class T>
concept SizeHinted = requires(const T& value) {
  { json_size_hint(value) } -> std::convertible_to<std::size_t>;
};

template <class T>
std::string write_json(const T& value, JsonStyle style = JsonStyle::compact) {
  std::string out;
  if constexpr (SizeHinted<T>) {
    out.reserve(json_size_hint(value));
  } else {
    out.reserve(128);
  }
  JsonWriter writer(out, style);
  Codec<T>::write(writer, value);
  return out;
}

template <class T>
nlohmann::json to_json_value(const T& value) {
  return Codec<T>::to_value(value);
}

}  // namespace qm
