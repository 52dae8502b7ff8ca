/*
 * Downloads an installer into a new directory, checks its digest, runs it, removes it, and can
 * start the application again. During a download curl calls the header and body callbacks, which
 * share one Transfer with DownloadInstaller: the headers leave the status text, the body goes to
 * the file and drives the progress reports. The returned path then goes to RunVerifiedInstaller,
 * and the caller ends with RemoveInstaller. Failures come back as error values with the system's
 * or curl's text.
 */
#include "velmira/startup/installer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

extern char** environ;

namespace velmira::startup {
namespace {

constexpr std::string_view kDirPrefix = "velmira-installer-";

// Reads errno, so it must run before any other call that could change it.
std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The name is appended to the private directory, so a slash or ".." could lead out of it, and an
// embedded NUL would cut the path short at c_str().
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// State shared by the curl callbacks and DownloadInstaller. A callback can only tell curl to stop,
// so the actual reason is kept here.
struct Transfer {
  CURL* curl = nullptr;
  int fd = -1;
  ProgressFunc progress;
  std::optional<ProgressReporter> reporter;
  std::string status_line;
  std::optional<std::string> write_error;
  bool refused = false;  // a status outside 200-299

  // Runs at the first body block, since the length is known only after the headers. A length of 0
  // or none at all becomes -1, meaning unknown. Later calls do nothing.
  void Begin() {
    if (reporter) return;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    reporter.emplace(length > 0 ? static_cast<int64_t>(length) : -1, progress);
  }
};

// Called for each header line of each response, so after redirects the last status line remains.
// "HTTP/1.1 404 Not Found" is kept as "404 Not Found". The data is not NUL-terminated, and
// returning another count would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    size_t space = line.find(' ');
    t->status_line = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Returning 0 for a block makes curl abort, so an error page does not reach the file.
  if (status < 200 || status > 299) {
    t->refused = true;
    return 0;
  }
  t->Begin();
  size_t total = size * count;
  // write may take only part of a block; the loop goes on from done, and an interrupted call is
  // repeated at the same offset.
  for (size_t done = 0; done < total;) {
    ssize_t n = ::write(t->fd, data + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->write_error = n < 0 ? Errno("write installer") : "write installer: short write";
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  t->reporter->Add(static_cast<int64_t>(total));
  return total;
}

}  // namespace

ProgressReporter::ProgressReporter(int64_t total, ProgressFunc progress)
    : total_(total), progress_(std::move(progress)) {
  if (progress_) progress_({.downloaded = 0, .total = total_});
}

void ProgressReporter::Add(int64_t bytes) {
  received_ += bytes;
  if (!progress_) return;
  // Also keeps a total of 0 out of the division below.
  if (total_ < 1) {
    progress_({.downloaded = received_, .total = total_});
    return;
  }
  // The division rounds down: with a total of 1000, 5 bytes give 0 percent and are reported
  // because last_percent_ starts at -1, 9 bytes are still 0 and stay silent, and 10 bytes give 1
  // and are reported.
  int64_t percent = received_ * 100 / total_;
  if (percent != last_percent_ || received_ >= total_) {
    last_percent_ = percent;
    progress_({.downloaded = received_, .total = total_});
  }
}

platform::Result<std::string> DownloadInstaller(const InstallerPackage& package, const ProgressFunc& progress,
                                                const DownloadOptions& options) {
  if (!PlainName(package.file_name)) {
    return platform::Fail(fmt::format("installer file name {:?} is not a plain name", package.file_name));
  }
  // The static runs the global initialisation once, even with concurrent callers, and remembers
  // the outcome, so a failure is not retried.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return platform::Fail("download installer: curl could not be initialised");

  std::filesystem::path base = options.temp_dir.empty() ? std::filesystem::temp_directory_path()
                                                        : std::filesystem::path(options.temp_dir);
  // mkdtemp replaces the six X in this buffer, so dir holds the real path afterwards.
  std::string dir = (base / (std::string(kDirPrefix) + "XXXXXX")).string();
  if (::mkdtemp(dir.data()) == nullptr) return platform::Fail(Errno("create installer directory"));  // 0700
  std::string path = (std::filesystem::path(dir) / package.file_name).string();
  // O_EXCL makes the open fail if the name already exists, even as a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The text is taken before rmdir can overwrite errno.
    std::string error = Errno("create installer file");
    ::rmdir(dir.c_str());
    return platform::Fail(error);
  }

  Transfer t{.curl = curl_easy_init(), .fd = fd, .progress = progress};
  // Undoes everything made so far, for use while fd is still open. The handle may be null, as it
  // is when curl_easy_init failed.
  auto fail = [&](std::string error) -> platform::Result<std::string> {
    if (t.curl) curl_easy_cleanup(t.curl);
    ::close(fd);
    RemoveInstaller(path);
    return platform::Fail(std::move(error));
  };
  if (t.curl == nullptr) return fail("download installer: curl could not start a transfer");
  // Zeroed so that an empty first character later shows that curl wrote no detail;
  // curl_easy_strerror then supplies the text.
  char curl_error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(t.curl, CURLOPT_URL, package.url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  // Keeps curl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  CURLcode code = curl_easy_perform(t.curl);
  // Both callback reasons come before the curl code, because an abort from OnBody surfaces there
  // only as a general write error.
  if (t.refused) return fail("unexpected HTTP status: " + t.status_line);
  if (t.write_error) return fail(*t.write_error);
  if (code != CURLE_OK) {
    return fail(fmt::format("get {}: {}", package.url, curl_error[0] ? curl_error : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // A response without a body does not reach OnBody, so its status is checked here.
  if (status < 200 || status > 299) return fail("unexpected HTTP status: " + t.status_line);
  t.Begin();  // an empty body still reports its 0 bytes
  // A delayed write error can surface at close. Linux releases the descriptor even then, so this
  // branch cleans up by hand instead of using fail, which would close it again.
  if (::close(fd) != 0) {
    fd = -1;
    std::string error = Errno("close installer");
    curl_easy_cleanup(t.curl);
    RemoveInstaller(path);
    return platform::Fail(error);
  }
  curl_easy_cleanup(t.curl);
  return path;
}

platform::Status VerifyInstallerDigest(const std::string& path, const std::string& expected) {
  if (expected.empty()) return platform::Fail("installer has no pinned digest; it is not run");
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Fail(fmt::format("open installer {}: {}", path, std::strerror(errno)));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  // The last, partial read sets the stream's failure state but still leaves a count, so it is
  // hashed too: 100000 bytes arrive as 65536 and then 34464.
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) EVP_DigestUpdate(md, buffer, static_cast<size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, digest, &length);
  EVP_MD_CTX_free(md);
  std::string got;
  // Two digits a byte keep leading zeros, so 32 bytes give 64 characters. The comparison is
  // case-sensitive.
  for (unsigned int i = 0; i < length; ++i) got += fmt::format("{:02x}", digest[i]);
  if (got != expected) return platform::Fail(fmt::format("installer digest mismatch: got {}, want {}", got, expected));
  return {};
}

platform::Status RunVerifiedInstaller(const std::string& path, const std::vector<std::string>& args,
                                      const std::function<platform::Status(const std::string&)>& verify) {
  // Comes before chmod, so a file that fails the check does not gain its execute permission here.
  if (auto st = verify(path); !st) return st;
  if (::chmod(path.c_str(), 0700) != 0) return platform::Fail(Errno("make installer executable"));
  // The array borrows the strings of path and args, which must stay unchanged until the spawn; the
  // null entry ends it.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  if (int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    return platform::Fail(fmt::format("start installer: {}", std::strerror(rc)));
  }
  int status = 0;
  // A signal to this process may interrupt the wait, which then has to be repeated to collect the
  // child.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return platform::Fail(Errno("wait for installer"));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return platform::Fail(fmt::format("installer exited with status {}", WEXITSTATUS(status)));
  return platform::Fail(fmt::format("installer ended by signal {}", WTERMSIG(status)));
}

// The file goes first, since a directory can be removed only when empty. The prefix check spares
// the parent of a path that DownloadInstaller did not make. Errors are dropped, so a file already
// gone does no harm.
void RemoveInstaller(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file(path);
  std::filesystem::remove(file, ec);
  std::filesystem::path dir = file.parent_path();
  if (dir.filename().string().starts_with(kDirPrefix)) std::filesystem::remove(dir, ec);  // only when empty
}

platform::Status RestartCurrentExecutable(const std::string& executable, const std::vector<std::string>& args) {
  std::string dir = std::filesystem::path(executable).parent_path().string();
  // A bare file name has no parent path, and an empty directory could not be entered.
  if (dir.empty()) dir = ".";
  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The directory changes in the child only; this process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return platform::Fail(fmt::format("start {}: {}", executable, std::strerror(rc)));
  return {};
}

}  // namespace velmira::startup
