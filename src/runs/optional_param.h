#pragma once

#include <optional>

#include "storage/sqlite.h"

namespace qm {

// An absent optional column value binds as SQL NULL.
template <class T>
sql::Param optional_param(const std::optional<T>& value) {
  return value ? sql::Param{*value} : sql::Param{nullptr};
}

}  // namespace qm
