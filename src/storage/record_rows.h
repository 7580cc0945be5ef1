#pragma once
// Row mapping: a record's description (records/record.h) also reads a query's row into the
// record and binds the record as a statement's parameters.
//
//   map_row<T>(sqlite3_stmt*)              column i fills field i
//   bind_fields(stmt, const T&)            field i binds to ?(i+1)
//
// Only kinds with a column form can be mapped: text, i64, f64, f32 (stored as a double), bool
// (an integer, any non-zero value true) and an optional of one of them (NULL is absent).
// Columns are read strictly by storage class, with the texts of storage/sqlite.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "records/record.h"
#include "storage/sqlite.h"

namespace qm {

// The column form of a field kind: from_column reads column i, bind binds the value at ?pos.
template <class T>
struct ColumnCodec;

namespace detail {
template <class T>
struct PlainColumnCodec {
  static bool from_column(sqlite3_stmt* s, int i, T& out, std::string& e) {
    return sql::read_column(s, i, out, e);
  }
  static Status bind(sql::Statement& st, int pos, const T& v) { return st.bind(pos, v); }
};
}  // namespace detail

template <>
struct ColumnCodec<std::int64_t> : detail::PlainColumnCodec<std::int64_t> {};
template <>
struct ColumnCodec<double> : detail::PlainColumnCodec<double> {};
template <>
struct ColumnCodec<bool> : detail::PlainColumnCodec<bool> {};

template <>
struct ColumnCodec<std::string> {
  static bool from_column(sqlite3_stmt* s, int i, std::string& out, std::string& e) {
    return sql::read_column(s, i, out, e);
  }
  static Status bind(sql::Statement& st, int pos, const std::string& v) {
    return st.bind(pos, std::string_view(v));
  }
};

template <>
struct ColumnCodec<float> {
  static bool from_column(sqlite3_stmt* s, int i, float& out, std::string& e) {
    double d = 0;
    if (!sql::read_column(s, i, d, e)) return false;
    out = static_cast<float>(d);
    return true;
  }
  static Status bind(sql::Statement& st, int pos, float v) {
    return st.bind(pos, static_cast<double>(v));
  }
};

template <class T>
struct ColumnCodec<std::optional<T>> {
  static bool from_column(sqlite3_stmt* s, int i, std::optional<T>& out, std::string& e) {
    if (!sql::check_column_index(s, i, e)) return false;
    if (sqlite3_column_type(s, i) == SQLITE_NULL) {
      out.reset();
      return true;
    }
    T value{};
    if (!ColumnCodec<T>::from_column(s, i, value, e)) return false;
    out = std::move(value);
    return true;
  }
  static Status bind(sql::Statement& st, int pos, const std::optional<T>& v) {
    return v ? ColumnCodec<T>::bind(st, pos, *v) : st.bind(pos, nullptr);
  }
};

namespace detail {
// Debug builds check that column i of a query is named as field i of the record it fills (give a
// computed column `AS <field>`), so a column list that drifts from its record shows at once.
Status check_column_names(sqlite3_stmt* stmt, std::string_view record,
                          std::span<const std::string_view> keys);
}  // namespace detail

// Row mapping: column i fills field i.
template <DescribedRecord T>
Result<T> map_row(sqlite3_stmt* stmt) {
#ifndef NDEBUG
  if (auto named =
          detail::check_column_names(stmt, description_of<T>().name, description_of<T>().keys);
      !named) {
    return named.failure();
  }
#endif
  T out{};
  std::string error;
  int index = 0;
  bool ok = true;
  std::apply(
      [&](const auto&... f) {
        (void)((ok = ColumnCodec<typename std::decay_t<decltype(f)>::member_type>::from_column(
                    stmt, index++, out.*f.member, error)) &&
               ...);
      },
      description_of<T>().fields);
  if (!ok) return fail(std::move(error));
  return out;
}

// Parameter binding: field i to ?(i+1).
template <DescribedRecord T>
Status bind_fields(sql::Statement& stmt, const T& value) {
  Status status;
  int position = 1;
  std::apply(
      [&](const auto&... f) {
        (void)((status = ColumnCodec<typename std::decay_t<decltype(f)>::member_type>::bind(
                    stmt, position++, value.*f.member)) &&
               ...);
      },
      description_of<T>().fields);
  return status;
}

}  // namespace qm
