// What a failed database operation reports: SQLite's extended result code
// and the database's own text. Errors that this layer finds itself (a
// statement given the wrong number of arguments, a column that does not fit
// its field, no free connection) carry the SQLite code of the same meaning.
#pragma once

#include <sqlite3.h>

#include <string>

#include "common/expected.h"

namespace db {

struct Error {
  int code = SQLITE_ERROR;  // extended result code, e.g. SQLITE_CONSTRAINT_UNIQUE
  std::string message;

  // Another connection or process holds a lock that the statement needed.
  bool busy_or_locked() const {
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  }
  // The database refused this one row (a constraint, such as the foreign
  // key of an unknown player, or a value of the wrong type): the statement
  // changed nothing and the file is sound, so a write whose rules pass over
  // that row may go on without it. Every other failure (a full disk, an I/O
  // error, no memory, corruption, a read-only or moved file, a lock) means
  // the write cannot be trusted to be whole and must fail as a whole.
  bool row_refused() const {
    int primary = code & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH;
  }
  // A UNIQUE constraint (or a primary key) refused the row.
  bool unique_violation() const {
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
  }
};

template <class T>
using Result = common::Expected<T, Error>;

// For statements whose only outcome is success or failure.
struct Done {};

inline common::Unexpected<Error> fail(int code, std::string message) {
  return {Error{code, std::move(message)}};
}
inline common::Unexpected<Error> fail(std::string message) {
  return fail(SQLITE_ERROR, std::move(message));
}

}  // namespace db
