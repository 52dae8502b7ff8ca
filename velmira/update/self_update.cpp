/*
 * Takes one update attempt from the release listing to a started replacement, and gives a new
 * program the checks it makes on its own start. EnsureSelfUpdate reaches the system only through
 * the functions in SelfUpdateDeps, which DefaultSelfUpdateDeps binds to the configuration, the
 * feed and the installation's directory. Data passes through ever narrower checks: the chosen
 * manifest's signature, its contents, then the digest of each file it lists, with the files
 * gathered in a staging directory. The functions at the end deal with the replace script through
 * two environment variables.
 */
#include "velmira/update/self_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/text/text.h"
#include "velmira/host/host.h"
#include "velmira/update/failed_downloads.h"
#include "velmira/update/manifest.h"
#include "velmira/update/signature.h"

namespace velmira::update {
namespace {

using platform::Error;

platform::Status Failed(const Error& cause, std::string_view prefix) { return platform::Fail(Error::Wrap(cause, prefix)); }

constexpr size_t kMaxSignatureBytes = 4096;

}  // namespace

// The returned functions hold file and feed by reference, so both must outlive them; the key and
// launch are moved in and owned. Nothing is read here: the work happens when EnsureSelfUpdate
// calls the functions.
SelfUpdateDeps DefaultSelfUpdateDeps(const config::ConfigFile& file, const Feed& feed, std::string built_in_key,
                                     UpdateLaunch launch) {
  return {
      .public_key = [&file, built_in_key = std::move(built_in_key)]() -> platform::Result<std::string> {
        auto loaded = file.Load();
        // A configuration that does not load ends the attempt instead of falling back to the
        // built-in key, since it might have named a different one.
        if (!loaded) return std::unexpected(Error::Wrap(loaded.error(), "update public key: "));
        if (!loaded->update_public_key.empty()) return loaded->update_public_key;
        return built_in_key;
      },
      .executable_path = [] { return host::ExecutablePath(); },
      .process_id = [] { return ::getpid(); },
      .fetch = [&feed](const std::string& repository) { return feed.FetchLatestRelease(repository); },
      .fetch_small = [&feed](const std::string& url, size_t max_bytes,
                             std::string_view what) { return feed.FetchSmall(url, max_bytes, what); },
      .create_staging = [&feed] { return feed.CreateStaging(); },
      .download = [&feed](const std::string& url, const std::string& path,
                          const std::function<void(startup::DownloadProgress)>& progress) {
        return feed.DownloadTo(url, path, progress);
      },
      .refused = [](const std::string& executable) {
        return RefusedVersions(std::filesystem::path(executable).parent_path().string());
      },
      .held_back = [](const std::string& executable) {
        return HeldBackVersions(std::filesystem::path(executable).parent_path().string(),
                                std::chrono::system_clock::now());
      },
      .download_failed = [](const std::string& executable, const std::string& version) {
        // Not remembered: the next start tries again, as before.
        (void)RememberFailedDownload(std::filesystem::path(executable).parent_path().string(), version,
                                     std::chrono::system_clock::now());
      },
      .install = [launch = std::move(launch)](const ReplaceJob& job) {
        // EnsureSelfUpdate leaves args, workdir and config empty, so they are filled in here, on a
        // copy because the job arrives const.
        ReplaceJob started = job;
        started.args = launch.args;
        started.workdir = launch.workdir;
        started.config = launch.config;
        return InstallDownloadedUpdate(started);
      },
  };
}

platform::Status EnsureSelfUpdate(startup::StartupUI& ui, const SelfUpdateSettings& settings,
                                  const SelfUpdateDeps& deps) {
  // Tested first, so a development build needs neither a repository nor a key. Lowercasing makes
  // "DEV" and "Dev" count too.
  if (settings.version.empty() || platform::text::AsciiLower(settings.version) == "dev") {
    ui.Status("Application update check disabled for development build");
    return {};
  }
  std::string repository(platform::text::TrimSpace(settings.repository));
  if (repository.empty()) return platform::Fail("GitHub repository is not configured");
  // No request without a key: nothing fetched could be accepted.
  auto key = deps.public_key();
  if (!key) return std::unexpected(key.error());
  if (auto st = CheckPublicKey(*key); !st) return st;

  auto release = deps.fetch(settings.repository);
  if (!release) return Failed(release.error(), "fetch latest GitHub release failed: ");
  auto target = deps.executable_path();
  if (!target) return Failed(target.error(), "locate executable failed: ");
  std::vector<std::string> skipped = deps.refused(*target);
  auto asset = SelectUpdateAsset(release->tag_name, release->assets, settings.version, skipped);
  // The held versions are looked at only after a first choice, so the message appears just when
  // one of them would have been taken. With 1.3.0 held and 1.2.10 published, a running 1.2.3 gets
  // 1.2.10 from the second choice.
  if (asset && deps.held_back) {
    std::vector<std::string> held = deps.held_back(*target);
    if (std::find(held.begin(), held.end(), asset->version) != held.end()) {
      ui.Status("Application update " + asset->version + " held back: its download failed less than " +
                std::to_string(kFailedDownloadHold.count()) + " hours ago");
      skipped.insert(skipped.end(), held.begin(), held.end());
      asset = SelectUpdateAsset(release->tag_name, release->assets, settings.version, skipped);
      // Not reported as up to date: a newer version exists, and the message above has said why it
      // waits.
      if (!asset) return {};
    }
  }
  if (!asset) {
    ui.Status("Application is up to date");
    return {};
  }

  // From here on a failure has to leave through refuse or failed, which delete the staging
  // directory. On success it stays, because the replace script still needs the files.
  auto staging = deps.create_staging();
  if (!staging) return Failed(staging.error(), "download application update failed: ");
  auto refuse = [&](const Error& cause, std::string_view prefix) {
    RemoveStaging(*staging);
    return Failed(cause, prefix);
  };
  constexpr std::string_view kVerify = "verify application update failed: ";
  constexpr std::string_view kDownload = "download application update failed: ";
  // A transfer that failed is not tried again at every start.
  auto failed = [&](const Error& cause, std::string_view prefix) {
    // Failures of fetch_small and download come through here. A bad signature, manifest or digest
    // goes straight to refuse and sets no hold, so the next start may choose that version again.
    if (deps.download_failed) deps.download_failed(*target, asset->version);
    return refuse(cause, prefix);
  };

  // The manifest and its signature first: nothing else is downloaded for a
  // release that is not signed with the pinned key.
  std::string signature_url = AssetURL(release->assets, asset->name + ".sig");
  if (signature_url.empty()) return refuse(Error("no signature is published for " + asset->name), kVerify);
  auto manifest_text = deps.fetch_small(asset->download_url, kMaxManifestBytes, "manifest");
  if (!manifest_text) return failed(manifest_text.error(), kDownload);
  auto signature = deps.fetch_small(signature_url, kMaxSignatureBytes, "signature");
  if (!signature) return failed(signature.error(), kVerify);
  // Checks the raw bytes as fetched, before they are parsed, so CheckManifest reads nothing that
  // the pinned key did not sign.
  if (auto st = VerifySignature(*manifest_text, *signature, *key); !st) return refuse(st.error(), kVerify);
  auto manifest = CheckManifest(*manifest_text, *asset, release->assets);
  if (!manifest) return refuse(manifest.error(), kVerify);

  // Only a release that proved itself is announced: a feed without the key
  // never puts a box on the screen.
  ui.Notice("A new Velmira version is available. The app will download the update, replace itself, and restart.");
  const std::string downloading = "Downloading application update " + asset->version;
  ui.Status(downloading);

  ReplaceJob job{.staged = *staging};
  for (const ManifestFile& f : manifest->files) {
    // f.path comes from the manifest and becomes part of a file name; CheckManifest has already
    // turned away names outside the installation, such as "../bin/sh".
    std::string path = (std::filesystem::path(*staging) / "new" / f.path).string();
    auto progress = [&](startup::DownloadProgress p) { ui.Progress(downloading, p); };
    if (auto st = deps.download(AssetURL(release->assets, f.asset), path, progress); !st) {
      return failed(st.error(), kDownload);
    }
    auto digest = FileSHA256(path);
    if (!digest) return refuse(digest.error(), kVerify);
    if (*digest != f.sha256) return refuse(Error(f.asset + " does not match its SHA-256 in the signed manifest"), kVerify);
    job.files.push_back(f.path);
  }

  std::filesystem::path executable(*target);
  job.dir = executable.parent_path().string();
  job.program = executable.filename().string();
  job.pid = deps.process_id();
  job.version = asset->version;
  // The running version goes along so that the new program can compare itself with it in
  // CheckOfferedVersion.
  job.offered_by = settings.version;
  ui.Status("Installing application update " + asset->version);
  if (auto st = deps.install(job); !st) return refuse(st.error(), "install application update failed: ");
  // Success is reported as an error value: the caller recognises it and ends the process, which
  // lets the script go on.
  return platform::Fail(startup::kApplicationRestartRequested);
}

platform::Status CheckForUpdate(startup::StartupUI& ui, const UpdateBuild& build, const config::ConfigFile& file,
                                UpdateLaunch launch) {
  // client and feed are locals used by the functions handed over below, which works because
  // EnsureSelfUpdate is done with them when it returns.
  platform::httpclient::Client client({.timeout = std::chrono::seconds(120), .stall_timeout = kUpdateStallTimeout});
  Feed feed(platform::Context::Background(), client,
            {.api_base = build.feed_base,
             .user_agent = "velmira-self-update/" + build.version,
             .allow_loopback_http = build.allow_loopback_http});
  return EnsureSelfUpdate(ui, {.version = build.version, .repository = build.repository},
                          DefaultSelfUpdateDeps(file, feed, build.public_key, std::move(launch)));
}

platform::Status CheckOfferedVersion(const platform::config::Environment& env, const std::string& version) {
  auto offered_by = env(std::string(kOfferedByEnv));
  if (!offered_by || offered_by->empty()) return {};
  // Versions that cannot be compared give no value, and that refuses as well: "dev" offered by
  // 1.2.3 fails, and so does an equal 1.2.3.
  auto newer = CompareSemanticVersions(version, *offered_by);
  if (newer && *newer > 0) return {};
  return platform::Fail("update refused: this program's version \"" + version + "\" is not newer than \"" + *offered_by +
                        "\", which installed it");
}

bool ConfirmationPending(const platform::config::Environment& env) {
  auto path = env(std::string(kConfirmEnv));
  return path && !path->empty();
}

platform::Status ConfirmGoodStart(const platform::config::Environment& env) {
  auto path = env(std::string(kConfirmEnv));
  if (!path || path->empty()) return {};
  // The file's existence is the whole message, so nothing is written. O_CREAT without O_EXCL lets
  // a second call succeed, and O_NOFOLLOW makes the open fail if the last path component is a
  // symbolic link.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return platform::Fail("confirm the update's start: " + host::ErrnoText(errno));
  ::close(fd);
  return {};
}

}  // namespace velmira::update
