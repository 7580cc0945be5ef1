#include "json/json_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>
#include <type_traits>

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

// The shortest digits of a positive double that is a short decimal, as most stored confidences
// and scores are: the first power of ten 10^k at which an integer c reads back as the value
// (c / 10^k rounds to it) gives the fewest digits, and below 2^49 at most one c can be close
// enough to the scaled value to read back. False when no such c is found; the general search
// then decides.
bool short_decimal_digits(double magnitude, std::uint64_t& significand, int& exponent) {
  static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  constexpr double kReach = 562949953421312.0;  // 2^49
  for (int k = 0; k < static_cast<int>(std::size(kPowers)); ++k) {
    const double scaled = magnitude * kPowers[k];
    if (scaled >= kReach) return false;
    const double nearest = std::nearbyint(scaled);
    // A c that reads back lies within scaled * 2^-52 of `scaled`; a wider margin costs nothing.
    if (std::fabs(scaled - nearest) > scaled * 0x1p-50) continue;
    if (nearest == 0 || nearest / kPowers[k] != magnitude) continue;
    significand = static_cast<std::uint64_t>(nearest);
    exponent = -k;
    while (significand % 10 == 0) {
      significand /= 10;
      ++exponent;
    }
    return true;
  }
  return false;
}

template <class Float>
void append_float(std::string& out, Float value, int plain_below, int small_limit) {
  const bool negative = std::signbit(value);
  if (value == 0) {
    out.append(negative ? "-0.0" : "0.0");
    return;
  }
  const Float magnitude = negative ? -value : value;
  char digits[32];
  std::size_t length = 0;
  if constexpr (std::is_same_v<Float, double>) {
    std::uint64_t significand = 0;
    int exponent = 0;
    if (short_decimal_digits(magnitude, significand, exponent)) {
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, significand);
      (void)ec;
      lay_out(out, negative, std::string_view(digits, static_cast<std::size_t>(end - digits)),
              exponent, plain_below, small_limit);
      return;
    }
  }
  // The shortest round-trip digits in scientific form, e.g. "1.2345e+07".
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const auto e_pos = text.find('e');
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits[length++] = c;
  }
  int scientific_exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), scientific_exponent);
  // to_chars never leaves trailing zeros in shortest form, except the lone "0" digit case.
  while (length > 1 && digits[length - 1] == '0') --length;
  const int exponent = scientific_exponent - static_cast<int>(length) + 1;
  lay_out(out, negative, std::string_view(digits, length), exponent, plain_below, small_limit);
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
