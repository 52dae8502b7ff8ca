/*
 * Registers a SQLite file layer that forwards each file operation to the default layer and adds up
 * written bytes and syncs on the way. Open wraps the real file and sorts it by its open flags;
 * Write and Sync then update process-wide atomic counters, which SqliteWritesSoFar reads one by
 * one. CountSqliteWrites must run before the databases to be counted are opened, since a
 * connection keeps the layer it was opened with. StorageWriteBytes is separate and asks the kernel
 * instead.
 */
#include "bench/write_counter.h"

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <string>

namespace bench {

namespace {

enum class Kind { kDatabase, kLog, kOther };

std::atomic<int64_t> g_database{0}, g_log{0}, g_other{0}, g_syncs{0};
sqlite3_vfs* g_real = nullptr;
// SQLite keeps a pointer to a registered layer, so this has to live as long as the process uses
// the engine.
sqlite3_vfs g_counting;

// Our part of a file; the default layer's own file follows it in the same
// allocation (szOsFile covers both).
struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  Kind kind;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) { return Real(f)->pMethods->xRead(Real(f), buf, n, at); }
// Only successful writes count, each with its full length, so a page written twice counts twice.
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  const int rc = Real(f)->pMethods->xWrite(Real(f), buf, n, at);
  if (rc == SQLITE_OK) {
    switch (reinterpret_cast<CountedFile*>(f)->kind) {
      case Kind::kDatabase: g_database += n; break;
      case Kind::kLog: g_log += n; break;
      case Kind::kOther: g_other += n; break;
    }
  }
  return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
  // Counted before the call, so a sync that fails is included.
  ++g_syncs;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return Real(f)->pMethods->xFetch(Real(f), at, n, out); }
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) { return Real(f)->pMethods->xUnfetch(Real(f), at, page); }

// Version 3, as the default layer's own files: WAL needs the shared-memory
// methods.
const sqlite3_io_methods kMethods = {3,       Close,    Read,     Write,     Truncate,          Sync,
                                     FileSize, Lock,    Unlock,   CheckReservedLock, FileControl, SectorSize,
                                     DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* counted = reinterpret_cast<CountedFile*>(f);
  // The real file starts right behind our struct, in the space that szOsFile reserved for it.
  counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
  counted->kind = (flags & SQLITE_OPEN_MAIN_DB) ? Kind::kDatabase : (flags & SQLITE_OPEN_WAL) ? Kind::kLog : Kind::kOther;
  const int rc = g_real->xOpen(g_real, name, counted->real, flags, out_flags);
  // The engine closes a file whose methods are set, even after a failed open.
  counted->base.pMethods = counted->real->pMethods ? &kMethods : nullptr;
  return rc;
}

}  // namespace

// g_real doubles as the mark that this has run, and is set before registering because Open calls
// through it. The struct copy keeps the default layer's other methods, such as delete and access,
// so those calls reach it directly.
bool CountSqliteWrites() {
  if (g_real) return true;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (!real || real->iVersion < 1) return false;
  g_real = real;
  g_counting = *real;
  g_counting.zName = "bench-counting";
  // With a 24-byte CountedFile and a real file of 120 bytes, SQLite allocates 144 for each open
  // file.
  g_counting.szOsFile = static_cast<int>(sizeof(CountedFile)) + real->szOsFile;
  g_counting.pNext = nullptr;
  g_counting.xOpen = Open;
  return sqlite3_vfs_register(&g_counting, 1) == SQLITE_OK;
}

WriteCounts SqliteWritesSoFar() {
  return {.database_bytes = g_database.load(), .log_bytes = g_log.load(), .other_bytes = g_other.load(),
          .syncs = g_syncs.load()};
}

int64_t StorageWriteBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  // The file is pairs of a name with its colon and a number; the loop ends at the first pair that
  // does not parse.
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

}  // namespace bench
