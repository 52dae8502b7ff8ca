// Counts what SQLite writes in this process, by file: the database, its
// write-ahead log and any other (journals, temporary files), in bytes, and
// the syncs. A file layer over the default one, installed as the default
// before the first database opens; every connection of the process goes
// through it. Counters are atomic: any thread may read them.
#pragma once

#include <cstdint>

namespace bench {

struct WriteCounts {
  int64_t database_bytes = 0;
  int64_t log_bytes = 0;
  int64_t other_bytes = 0;
  int64_t syncs = 0;
};

// Once, before any database is opened; later calls do nothing. False when
// the engine has no default file layer to stand on.
bool CountSqliteWrites();

// Totals since CountSqliteWrites.
WriteCounts SqliteWritesSoFar();

// This process's bytes sent to the storage layer ("write_bytes" of
// /proc/self/io: what reaches the disk, whoever writes it), 0 if unreadable.
int64_t StorageWriteBytes();

}  // namespace bench
