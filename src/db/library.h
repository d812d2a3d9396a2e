// How this process sets up the SQLite library, once, before its first use.
#pragma once

namespace db {

// Keeps no memory statistics (which nothing here reads), so that an
// allocation takes no process-wide mutex, and gives the library mutexes
// that spin briefly before they sleep: the mutex over the database file's
// locks, which every read transaction takes to begin and to end, is held
// for a moment (at most one fcntl call), and a reader that sleeps on it
// costs two system calls and a wake-up.
// Thread-safe; the first call does it, later calls do nothing. When the
// library was used before the first call, it changes nothing (the settings
// only speed things up).
void configure_sqlite();

}  // namespace db
