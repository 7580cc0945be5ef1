/*
 * Checks a parsed parameter object against a table of ranges and writes doubles as plain decimals.
 * Validation walks the table in order and stops at the first failure, and the limits in its
 * messages go through `plain_decimal_text`, so 1e-7 is shown as 0.0000001.
 */
#include "training/training_parameters.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace qm {
namespace {

struct ParameterRange {
  std::string_view key;
  double minimum;
  double maximum;
};

// The row order decides which failure is reported when several parameters are wrong.
constexpr std::array<ParameterRange, 7> kParameterRanges = {{
    {"seed", 0, 4294967295.0},
    {"epochs", 1, 20},
    {"learning_rate", 1e-7, 1},
    {"lora_rank", 1, 1024},
    {"lora_alpha", 1, 4096},
    {"batch_size", 1, 1024},
    {"context_length", 256, 1000000},
}};

// Compares unsigned, signed and floating values alike as double. Integers above 2^53 may round,
// but they lie far beyond the largest limit, so the verdict is unaffected. A numeric string such
// as "3" is not accepted.
Status check_parameter_range(const nlohmann::json& parameters, const ParameterRange& range) {
  const auto found = parameters.find(range.key);
  if (found == parameters.end() || !found->is_number()) {
    return fail("Training parameter " + std::string(range.key) + " must be numeric");
  }
  double value = 0;
  if (found->is_number_unsigned()) {
    value = static_cast<double>(found->get<std::uint64_t>());
  } else if (found->is_number_integer()) {
    value = static_cast<double>(found->get<std::int64_t>());
  } else {
    value = found->get<double>();
  }
  if (value < range.minimum || value > range.maximum) {
    return fail("Training parameter " + std::string(range.key) + " must be between " +
                plain_decimal_text(range.minimum) + " and " + plain_decimal_text(range.maximum));
  }
  return {};
}

}  // namespace

Status validate_training_parameters(const nlohmann::json& parameters) {
  if (!parameters.is_object()) return fail("Training parameters must be a JSON object");
  for (const auto& range : kParameterRanges) {
    if (auto checked = check_parameter_range(parameters, range); !checked) return checked;
  }
  return {};
}

// Splits the scientific form into digits and exponent, then places the point. For 0.00025 the text
// is "2.5e-04": digits "25", exponent -4, integer_digits -3, so "0." is followed by three zeros
// and "25".
std::string plain_decimal_text(double value) {
  if (!std::isfinite(value)) return "NaN";
  // Shortest round-trip digits in scientific form ("1e-07", "4.294967295e+09"), laid out plain.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific);
  (void)ec;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // `std::from_chars` accepts a leading minus but not a plus.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The sign was removed by `fabs` and is restored here, except for negative zero, which gives
  // "0".
  std::string out = std::signbit(value) && value != 0 ? "-" : "";
  const int integer_digits = exponent + 1;  // digits before the decimal point
  const int length = static_cast<int>(digits.size());
  if (integer_digits <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out.append(digits);
  } else if (integer_digits >= length) {
    out.append(digits);
    out.append(static_cast<std::size_t>(integer_digits - length), '0');
  } else {
    // For 12.5 the digits are "125" and integer_digits is 2, giving "12", the point and "5".
    out.append(digits.substr(0, static_cast<std::size_t>(integer_digits)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(integer_digits)));
  }
  return out;
}

}  // namespace qm
