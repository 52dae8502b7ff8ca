// The file system seam: creating directories and new files and making them
// durable. Services that write files take a FileSystem so tests can swap in
// one that fails where the disk would; LinuxFileSystem is the real one.
// Thread-safe: implementations keep no state between calls.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace tarvos::platform::files {

// A file opened for writing. Every call reports its failure; Close is the
// last call and reports what the system reports on close.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual ::platform::Status Write(std::string_view bytes) = 0;
  // Flushes the file's bytes to the device.
  virtual ::platform::Status Sync() = 0;
  // Starts writing the bytes written so far to the device without waiting
  // for them, so a later Sync has less left to wait for. The default does
  // nothing.
  virtual ::platform::Status StartWriteback() { return {}; }
  virtual ::platform::Status Close() = 0;
};

// A file opened for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to size bytes into buffer; 0 at the end of the file.
  virtual ::platform::Result<size_t> Read(char* buffer, size_t size) = 0;
  virtual ::platform::Status Close() = 0;
};

// An existing file where a new one was asked for.
inline constexpr ::platform::Sentinel kExist{"file already exists"};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the directory and its missing parents with exactly `mode`; an
  // existing directory is left as it is.
  virtual ::platform::Status MakeDirs(const std::string& path, mode_t mode) = 0;
  // Creates a new file with exactly `mode` for writing; an existing one is
  // never opened (kExist).
  virtual ::platform::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path, mode_t mode) = 0;
  // Flushes a directory's entries, so files created in it stay after a crash.
  virtual ::platform::Status SyncDir(const std::string& path) = 0;
  // Removes a file or an empty directory; a missing one is not an error.
  virtual ::platform::Status Remove(const std::string& path) = 0;
  // A missing file is ::platform::kNotExist.
  virtual ::platform::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) = 0;
  // The whole file, refused above max_bytes.
  virtual ::platform::Result<std::string> ReadAll(const std::string& path, size_t max_bytes) = 0;
  // The absolute path with every symlink of its existing part resolved.
  virtual ::platform::Result<std::string> ResolvePath(const std::string& path) = 0;
  // The names in a directory ("." and ".." left out), in no order; a missing
  // directory is ::platform::kNotExist.
  virtual ::platform::Result<std::vector<std::string>> ListDir(const std::string& path) = 0;
};

// The process's real file system.
FileSystem& LinuxFileSystem();

}  // namespace tarvos::platform::files
