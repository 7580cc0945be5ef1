#pragma once
// Number texts of our JSON: the shortest decimal that reads back as the same value, laid out
// with a kept ".0" for whole numbers and an exponent only for very large or very small values.

#include <cstdint>
#include <string>

namespace qm {

// Appends a finite double: "1.0", "0.5", "1e16", "1.5e-7", "-0.0". Plain decimals are used from
// 1e-5 up to (but excluding) 1e16 in magnitude.
void append_f64_text(std::string& out, double value);

// Appends a finite single-precision value in the same layout with its own shortest digits; plain
// decimals from 1e-6 up to (but excluding) 1e13 in magnitude.
void append_f32_text(std::string& out, float value);

std::string f64_text(double value);
std::string f32_text(float value);

void append_i64_text(std::string& out, std::int64_t value);
void append_u64_text(std::string& out, std::uint64_t value);

}  // namespace qm
