#include "velmira/update/self_update.h"

#include <unistd.h>

#include "platform/text/text.h"
#include "velmira/host/host.h"
#include "velmira/update/signature.h"

#ifndef VELMIRA_RELEASE_REPOSITORY
#define VELMIRA_RELEASE_REPOSITORY ""
#endif

namespace velmira::update {
namespace {

using platform::Error;

platform::Status Failed(const Error& cause, std::string_view prefix) { return platform::Fail(Error::Wrap(cause, prefix)); }

}  // namespace

SelfUpdateDeps DefaultSelfUpdateDeps(const config::ConfigFile& file, const Feed& feed, std::vector<std::string> args) {
  return {
      .public_key = [&file]() -> platform::Result<std::string> {
        auto loaded = file.Load();
        if (!loaded) return std::unexpected(Error::Wrap(loaded.error(), "update public key: "));
        return loaded->update_public_key;
      },
      .executable_path = [] { return host::ExecutablePath(); },
      .process_id = [] { return ::getpid(); },
      .fetch = [&feed](const std::string& repository) { return feed.FetchLatestRelease(repository); },
      .download = [&feed](const UpdateAsset& asset, const std::function<void(startup::DownloadProgress)>& progress) {
        return feed.Download(asset, progress);
      },
      .fetch_signature = [&feed](const std::string& url) { return feed.FetchSignature(url); },
      .install = [args = std::move(args)](const ReplaceJob& job) {
        ReplaceJob with_args = job;
        with_args.args = args;
        return InstallDownloadedUpdate(with_args);
      },
  };
}

platform::Status EnsureSelfUpdate(startup::StartupUI& ui, const SelfUpdateSettings& settings,
                                  const SelfUpdateDeps& deps) {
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
  auto asset = SelectUpdateAsset(release->tag_name, release->assets, settings.version);
  if (!asset) {
    ui.Status("Application is up to date");
    return {};
  }

  ui.Notice("A new Velmira version is available. The app will download the update, replace itself, and restart.");
  const std::string downloading = "Downloading application update " + asset->version;
  ui.Status(downloading);
  auto path = deps.download(*asset, [&](startup::DownloadProgress p) { ui.Progress(downloading, p); });
  if (!path) return Failed(path.error(), "download application update failed: ");
  auto refuse = [&](const Error& cause, std::string_view prefix) {
    RemoveDownload(*path);
    return Failed(cause, prefix);
  };

  std::string signature_url = SignatureURL(release->assets, asset->name);
  if (signature_url.empty()) {
    return refuse(Error("no signature is published for " + asset->name), "verify application update failed: ");
  }
  auto signature = deps.fetch_signature(signature_url);
  if (!signature) return refuse(signature.error(), "verify application update failed: ");
  if (auto st = VerifyFileSignature(*path, *signature, *key); !st) {
    return refuse(st.error(), "verify application update failed: ");
  }

  auto target = deps.executable_path();
  if (!target) return refuse(target.error(), "locate executable failed: ");
  ui.Status("Installing application update " + asset->version);
  if (auto st = deps.install({.target = *target, .source = *path, .pid = deps.process_id()}); !st) {
    return refuse(st.error(), "install application update failed: ");
  }
  return platform::Fail(startup::kApplicationRestartRequested);
}

platform::Status CheckForUpdate(startup::StartupUI& ui, const std::string& version, const config::ConfigFile& file,
                                const std::vector<std::string>& args) {
  platform::httpclient::Client client({.timeout = std::chrono::seconds(120)});
  Feed feed(platform::Context::Background(), client, {.user_agent = "velmira-self-update/" + version});
  return EnsureSelfUpdate(ui, {.version = version, .repository = VELMIRA_RELEASE_REPOSITORY},
                          DefaultSelfUpdateDeps(file, feed, args));
}

}  // namespace velmira::update
