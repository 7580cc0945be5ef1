#include "base/json_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace qm {
namespace {

// Lays out `digits` x 10^exponent (digits without leading zeros) the way our JSON writes numbers.
// `plain_below` is the power of ten from which a large value takes an exponent, `small_limit` the
// (negative) count of leading fraction zeros from which a small value takes one.
void lay_out(std::string& out, bool negative, std::string_view digits, int exponent,
             int plain_below, int small_limit) {
  if (negative) out.push_back('-');
  const int length = static_cast<int>(digits.size());
  const int kk = length + exponent;  // 10^(kk-1) <= |v| < 10^kk
  if (exponent >= 0 && kk <= plain_below) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= plain_below) {
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (kk > small_limit && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, kk - 1);
    (void)ec;
    out.append(buffer, end);
  }
}

template <class Float>
void append_float(std::string& out, Float value, int plain_below, int small_limit) {
  const bool negative = std::signbit(value);
  if (value == 0) {
    out.append(negative ? "-0.0" : "0.0");
    return;
  }
  // The shortest round-trip digits in scientific form, e.g. "1.2345e+07".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, negative ? -value : value,
                                 std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const auto e_pos = text.find('e');
  std::string digits;
  digits.reserve(24);
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int scientific_exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), scientific_exponent);
  // to_chars never leaves trailing zeros in shortest form, except the lone "0" digit case.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = scientific_exponent - static_cast<int>(digits.size()) + 1;
  lay_out(out, negative, digits, exponent, plain_below, small_limit);
}

}  // namespace

void append_f64_text(std::string& out, double value) {
  append_float(out, value, 16, -5);
}
void append_f32_text(std::string& out, float value) {
  append_float(out, value, 13, -6);
}

std::string f64_text(double value) {
  std::string s;
  append_f64_text(s, value);
  return s;
}

std::string f32_text(float value) {
  std::string s;
  append_f32_text(s, value);
  return s;
}

void append_i64_text(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void append_u64_text(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

}  // namespace qm
