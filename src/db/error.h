// What a failed database operation reports: the database's own text.
#pragma once

#include <string>

#include "common/expected.h"

namespace db {

struct Error {
  std::string message;
};

template <class T>
using Result = common::Expected<T, Error>;

// For statements whose only outcome is success or failure.
struct Done {};

inline common::Unexpected<Error> fail(std::string message) { return {Error{std::move(message)}}; }

}  // namespace db
