/*
 * Wraps Linux system calls so that a failure comes back as an error naming the operation and the
 * path. The file system object opens descriptors and hands them to small file objects, which own
 * them until Close or destruction. To make a new file durable, a caller uses CreateNew, Write,
 * Sync and Close, then SyncDir on the parent, because the file's name is stored in the directory
 * and not in the file.
 */
#include "tarvos/internal/platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tarvos::platform::files {
namespace {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;

// Takes the errno value as an argument because building the text can itself change errno. EEXIST
// and ENOENT carry a sentinel that callers can test for; other codes are text only. For example
// "open", "/a/b" and ENOENT give "open /a/b: No such file or directory", which matches kNotExist.
Error SysError(std::string_view op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + std::strerror(err);
  if (err == EEXIST) return Error::Of(kExist, text);
  if (err == ENOENT) return Error::Of(::platform::kNotExist, text);
  return Error(text);
}

class LinuxFile final : public WritableFile {
 public:
  LinuxFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxFile() override {
    if (fd_ >= 0) (void)::close(fd_);  // abandoned after a failure: the caller already has that error
  }

  Status Write(std::string_view bytes) override {
    // The kernel may accept fewer bytes than asked, so the accepted prefix is dropped and the rest
    // is offered again. Empty input makes no system call. After a failure the bytes accepted
    // earlier stay in the file.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return Fail(SysError("write", path_, errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return Fail(SysError("sync", path_, errno));
    return {};
  }

  // Dirty pages are otherwise left for the kernel's own writeback, which
  // may wait minutes: a large file written at once then waits for the disk
  // whole at its Sync.
  Status StartWriteback() override {
    // Offset 0 with length 0 covers the file from its start to its end. This call gives no
    // durability, so Sync is still needed.
    if (::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return Fail(SysError("sync", path_, errno));
    return {};
  }

  Status Close() override {
    int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // when this close fails.
    fd_ = -1;
    // Retrying close after EINTR could close a descriptor another thread reused.
    if (::close(fd) != 0) return Fail(SysError("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class LinuxReadFile final : public ReadableFile {
 public:
  LinuxReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxReadFile() override {
    if (fd_ >= 0) (void)::close(fd_);  // a read-only descriptor: nothing to lose
  }

  ::platform::Result<size_t> Read(char* buffer, size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      // A short read goes back as it is and 0 means the end, so callers must loop as ReadAll does.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(SysError("read", path_, errno));
    }
  }

  Status Close() override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(SysError("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class LinuxFS final : public FileSystem {
 public:
  Status MakeDirs(const std::string& path, mode_t mode) override {
    std::filesystem::path target(path);
    std::filesystem::path current;
    // Builds the path one part at a time: "a/b/c" tries "a", then "a/b", then "a/b/c". If a later
    // part fails, the directories made before it remain.
    for (const auto& part : target) {
      current /= part;
      // The root cannot be created, and a trailing slash yields an empty last part.
      if (part == current.root_path() || part.empty()) continue;
      if (::mkdir(current.c_str(), mode) == 0) {
        // mkdir applies the umask; the directory gets exactly its rights.
        if (::chmod(current.c_str(), mode) != 0) return Fail(SysError("chmod", current.string(), errno));
        continue;
      }
      // Saved first, because the stat below may overwrite errno.
      int err = errno;
      struct stat st {};
      // EEXIST also comes back for a plain file, so the type is checked. stat follows links, so a
      // symlink to a directory is accepted.
      if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Fail(SysError("mkdir", current.string(), err));
    }
    return {};
  }

  ::platform::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path, mode_t mode) override {
    // O_EXCL makes the existence check and the creation one step, so two creators of the same path
    // cannot both succeed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Fail(SysError("open", path, errno));
    // open cuts the mode by the umask; setting it again on the descriptor gives the exact rights.
    if (::fchmod(fd, mode) != 0) {
      int err = errno;
      (void)::close(fd);  // the chmod failure is the one reported
      return Fail(SysError("chmod", path, err));
    }
    return std::make_unique<LinuxFile>(fd, path);
  }

  Status SyncDir(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(SysError("open", path, errno));
    int synced = ::fsync(fd);
    // The close below may overwrite errno. A sync failure takes precedence over a close failure,
    // so its code has to survive.
    int err = errno;
    if (::close(fd) != 0 && synced == 0) return Fail(SysError("close", path, errno));
    if (synced != 0) return Fail(SysError("sync", path, err));
    return {};
  }

  ::platform::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SysError("open", path, errno));
    return std::make_unique<LinuxReadFile>(fd, path);
  }

  ::platform::Result<std::string> ReadAll(const std::string& path, size_t max_bytes) override {
    // The early returns below leave closing to the file object's destructor.
    auto file = OpenRead(path);
    if (!file) return Fail(file.error());
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
      auto n = (*file)->Read(buffer, sizeof buffer);
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      text.append(buffer, *n);
      // Checked after each append, so the text can pass the limit by at most one buffer before it
      // is refused. With max_bytes 10, a 10-byte file is returned and an 11-byte one fails.
      if (text.size() > max_bytes) return Fail("read " + path + ": file too large");
    }
    if (auto closed = (*file)->Close(); !closed) return Fail(closed.error());
    return text;
  }

  ::platform::Result<std::string> ResolvePath(const std::string& path) override {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return Fail("resolve " + path + ": " + ec.message());
    return resolved.string();
  }

  Status Remove(const std::string& path) override {
    if (::remove(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path, errno));
    return {};
  }

  ::platform::Result<std::vector<std::string>> ListDir(const std::string& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return Fail(SysError("opendir", path, errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // therefore zeroed before each call, also after the loop body, whose allocations may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    const int err = errno;
    (void)::closedir(dir);  // read-only: a failing close loses nothing
    if (err != 0) return Fail(SysError("readdir", path, err));
    return names;
  }
};

}  // namespace

FileSystem& LinuxFileSystem() {
  // Built on the first call, which the language makes thread-safe, and then shared by all callers.
  static LinuxFS fs;
  return fs;
}

}  // namespace tarvos::platform::files
