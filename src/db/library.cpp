/*
 * Gives SQLite mutexes built on pthreads and turns off its memory accounting, once per process.
 * SQLite asks alloc for a mutex, locks it through enter or try_enter and unlocks it through leave.
 * The pointers it holds are Mutex objects under another type, either heap-made or taken from a
 * fixed table.
 */
#include "db/library.h"

#include <pthread.h>
#include <sqlite3.h>

#include <array>
#include <new>

namespace db {

namespace {

struct Mutex {
  pthread_mutex_t handle;
};

// SQLite's static mutexes are the ids from SQLITE_MUTEX_STATIC_MAIN on.
constexpr int kStaticMutexes = 16;
static_assert(SQLITE_MUTEX_STATIC_VFS3 < kStaticMutexes);
// Ready before main and never destroyed, as the library expects of them.
std::array<Mutex, kStaticMutexes> static_mutexes = [] {
  std::array<Mutex, kStaticMutexes> all;
  for (auto& m : all) m.handle = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  return all;
}();

Mutex* own(sqlite3_mutex* m) { return reinterpret_cast<Mutex*>(m); }

int init() { return SQLITE_OK; }
int end() { return SQLITE_OK; }

sqlite3_mutex* alloc(int id) {
  if (id != SQLITE_MUTEX_FAST && id != SQLITE_MUTEX_RECURSIVE) {
    // The id is the index: id 2 gives static_mutexes[2].
    if (id < 0 || id >= kStaticMutexes) return nullptr;
    return reinterpret_cast<sqlite3_mutex*>(&static_mutexes[id]);
  }
  auto* m = new (std::nothrow) Mutex;
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A recursive mutex lets its owner lock it again; an adaptive one would deadlock there.
  pthread_mutexattr_settype(
      &attr, id == SQLITE_MUTEX_FAST ? PTHREAD_MUTEX_ADAPTIVE_NP : PTHREAD_MUTEX_RECURSIVE);
  const int made = pthread_mutex_init(&m->handle, &attr);
  pthread_mutexattr_destroy(&attr);
  if (made != 0) {
    delete m;
    return nullptr;
  }
  return reinterpret_cast<sqlite3_mutex*>(m);
}

// Only for heap-made mutexes: deleting an entry of static_mutexes would be undefined.
void release(sqlite3_mutex* m) {
  pthread_mutex_destroy(&own(m)->handle);
  delete own(m);
}

void enter(sqlite3_mutex* m) { pthread_mutex_lock(&own(m)->handle); }
int try_enter(sqlite3_mutex* m) {
  return pthread_mutex_trylock(&own(m)->handle) == 0 ? SQLITE_OK : SQLITE_BUSY;
}
void leave(sqlite3_mutex* m) { pthread_mutex_unlock(&own(m)->handle); }
// Only for the library's debugging assertions, which cannot be told.
int held(sqlite3_mutex*) { return 1; }

// Positional, in the struct's field order; held fills both the held and not-held checks, so either
// assertion passes.
const sqlite3_mutex_methods kSpinningMutexes = {init,      end,   alloc, release, enter,
                                                try_enter, leave, held,  held};

bool configure() {
  const bool unmetered = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  const bool spinning = sqlite3_config(SQLITE_CONFIG_MUTEX, &kSpinningMutexes) == SQLITE_OK;
  return unmetered && spinning;
}

}  // namespace

void configure_sqlite() {
  // Concurrent first callers wait here until configure() has returned.
  static const bool configured = configure();
  (void)configured;
}

}  // namespace db
