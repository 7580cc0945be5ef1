#pragma once
// Random bytes from the operating system, and version 4 UUIDs made from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace qm {

// `count` bytes from the kernel's random source (getrandom); fails with the system's text.
Result<std::vector<std::uint8_t>> os_random_bytes(std::size_t count);

// A version 4 UUID, 36 characters, lowercase hexadecimal with hyphens.
Result<std::string> uuid_v4();

}  // namespace qm
