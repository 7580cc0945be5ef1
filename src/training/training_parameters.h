#pragma once
// The seven hyper-parameters every experiment carries, each a JSON number within its inclusive
// range; other keys are allowed and kept.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace qm {

// Nothing, or the first failure in the order seed, epochs, learning_rate, lora_rank,
// lora_alpha, batch_size, context_length: "Training parameters must be a JSON object",
// "Training parameter {key} must be numeric", "Training parameter {key} must be between {min}
// and {max}". Integers and fractions are both accepted (epochs 1.5 passes).
Status validate_training_parameters(const nlohmann::json& parameters);

// The shortest decimal that reads back as `value`, written out without an exponent and without
// a trailing ".0": 1e-7 gives "0.0000001", 4294967295.0 gives "4294967295".
std::string plain_decimal_text(double value);

}  // namespace qm
