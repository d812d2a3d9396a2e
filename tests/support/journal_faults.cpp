/*
 * Puts a thin layer over SQLite's default VFS that can refuse rollback-journal writes and forwards
 * all other file calls. The constructor copies the default VFS and replaces its xOpen, so calls
 * such as deleting a file still reach the original functions. open() gives each file a method
 * table of its own, and write() follows the file's owner pointer to the budget. That budget sits
 * in the JournalFaults object, so all journals opened through it draw on the same count.
 */
#include "support/journal_faults.h"

#include <cstddef>

namespace testing_support {

// Our header, then the real VFS's file object right behind it.
struct JournalFaults::File {
  // Must stay the first member: SQLite knows the file only as a sqlite3_file pointer, which the
  // callbacks cast back to File.
  sqlite3_file base;
  sqlite3_file* real;
  JournalFaults* owner;
  bool journal;
  // Held per file because the entries depend on the method version of the real file behind it.
  sqlite3_io_methods methods;
};

namespace {

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<JournalFaults::File*>(f)->real; }

// Everything but xWrite goes straight to the real file.
int close_file(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int read_file(sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xRead(real_of(f), d, n, o);
}
int truncate_file(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int sync_file(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int lock_file(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int unlock_file(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int check_lock(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int device_traits(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shm_unmap(sqlite3_file* f, int remove) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}
int fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), o, n, out);
}
int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), o, p);
}

}  // namespace

JournalFaults::JournalFaults() : real_(sqlite3_vfs_find(nullptr)) {
  vfs_ = *real_;
  vfs_.zName = "journal-faults";
  vfs_.pAppData = this;
  // SQLite allocates this many bytes for each file it opens, so the size has to cover both the
  // header and the real VFS's object.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
  vfs_.xOpen = &JournalFaults::open;
  // The 1 makes it the default. SQLite keeps the pointer, so vfs_ must not move while registered.
  sqlite3_vfs_register(&vfs_, 1);
}

JournalFaults::~JournalFaults() {
  sqlite3_vfs_unregister(&vfs_);
  // Registering the real VFS again with 1 makes it the default once more.
  sqlite3_vfs_register(real_, 1);
}

void JournalFaults::fail_after(int writes, int code) {
  budget_ = writes;
  code_ = code;
  refused_ = 0;
}

int JournalFaults::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                        int* out) {
  auto* self = static_cast<JournalFaults*>(vfs->pAppData);
  auto* f = reinterpret_cast<File*>(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->owner = self;
  f->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
  // The real xOpen is given real_, not the copy, whose pAppData now points to this object.
  int rc = self->real_->xOpen(self->real_, name, f->real, flags, out);
  // SQLite calls xClose only on a file with methods. Null is passed on when there is nothing to
  // close; a failed open that did set methods still gets the wrappers, so its close is forwarded.
  if (!f->real->pMethods) {
    file->pMethods = nullptr;
    return rc;
  }
  const sqlite3_io_methods* r = f->real->pMethods;
  // The shared-memory calls arrived with version 2 and the fetch calls with version 3. Older
  // tables lack those fields, so they are neither wrapped nor read.
  f->methods = sqlite3_io_methods{r->iVersion,
                                  close_file,
                                  read_file,
                                  &JournalFaults::write,
                                  truncate_file,
                                  sync_file,
                                  file_size,
                                  lock_file,
                                  unlock_file,
                                  check_lock,
                                  file_control,
                                  sector_size,
                                  device_traits,
                                  r->iVersion >= 2 ? shm_map : nullptr,
                                  r->iVersion >= 2 ? shm_lock : nullptr,
                                  r->iVersion >= 2 ? shm_barrier : nullptr,
                                  r->iVersion >= 2 ? shm_unmap : nullptr,
                                  r->iVersion >= 3 ? fetch : nullptr,
                                  r->iVersion >= 3 ? unfetch : nullptr};
  file->pMethods = &f->methods;
  return rc;
}

int JournalFaults::write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<File*>(file);
  auto* self = f->owner;
  // With no budget set, every write passes. With a budget of 2, two journal writes pass and the
  // third and later ones are refused, the budget staying at 0.
  if (f->journal && self->budget_) {
    if (*self->budget_ <= 0) {
      ++self->refused_;
      return self->code_;
    }
    --*self->budget_;
  }
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

}  // namespace testing_support
