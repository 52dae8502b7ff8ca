// Test helpers of the self-update: a loopback release service (cpp-httplib)
// whose latest release and files a test sets, and P-256 keys made in the test
// that sign like "openssl dgst -sha256 -sign". Tests only.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmira/update/manifest.h"
#include "velmira/update/version.h"

namespace velmira::update::testing {

// This platform's program file of a version: "velmira-1.3.0-linux-x86_64".
inline std::string ProgramFile(const std::string& version) {
  return "velmira-" + version + std::string(PlatformSuffix());
}
// The release's manifest of a version: "velmira-1.3.0-linux-x86_64.manifest".
inline std::string ManifestFile(const std::string& version) { return ProgramFile(version) + ".manifest"; }

class ReleaseSite {
 public:
  ReleaseSite() {
    server_.Get(R"(/repos/(.+)/releases/latest)", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mu_);
      feed_user_agent_ = req.get_header_value("User-Agent");
      feed_accept_ = req.get_header_value("Accept");
      repository_ = req.matches[1];
      res.status = release_status_;
      res.set_content(release_, "application/json");
    });
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mu_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      if (stalled_.contains(it->first)) {
        // Its length announced and its first kilobyte sent, then nothing
        // until the site goes.
        std::string content = it->second;
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [this, content](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write(content.data(), std::min<size_t>(1024, content.size()));
                                   std::unique_lock stall(stall_mu_);
                                   stall_cv_.wait_for(stall, std::chrono::seconds(1), [this] { return closing_; });
                                   return !closing_;
                                 });
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // A download address that moves, as release services' do.
    server_.Get(R"(/moved/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      res.set_redirect("/files/" + std::string(req.matches[1]));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseSite() {
    {
      std::lock_guard stall(stall_mu_);
      closing_ = true;
    }
    stall_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string FileURL(const std::string& name) const { return Base() + "/files/" + name; }
  httplib::Server& Http() { return server_; }

  // The latest release: one asset per name, each served under /files/.
  void Publish(const std::vector<std::pair<std::string, std::string>>& files, const std::string& tag = "v9.9.9") {
    nlohmann::json assets = nlohmann::json::array();
    std::lock_guard lock(mu_);
    for (const auto& [name, content] : files) {
      files_[name] = content;
      assets.push_back({{"name", name}, {"browser_download_url", Base() + "/files/" + name}, {"size", content.size()}});
    }
    release_ = nlohmann::json{{"tag_name", tag}, {"assets", assets}, {"draft", false}}.dump();
    release_status_ = 200;
  }
  // The file is served so slowly that it never arrives.
  void Stall(const std::string& name) {
    std::lock_guard lock(mu_);
    stalled_.insert(name);
  }
  // The file stays named in the release but is no longer served (404).
  void Withdraw(const std::string& name) {
    std::lock_guard lock(mu_);
    files_.erase(name);
  }
  void SetRelease(int status, std::string body) {
    std::lock_guard lock(mu_);
    release_status_ = status;
    release_ = std::move(body);
  }

  int Requests() const { return requests_; }
  std::string FeedUserAgent() {
    std::lock_guard lock(mu_);
    return feed_user_agent_;
  }
  std::string FeedAccept() {
    std::lock_guard lock(mu_);
    return feed_accept_;
  }
  std::string Repository() {
    std::lock_guard lock(mu_);
    return repository_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::set<std::string> stalled_;
  std::mutex stall_mu_;
  std::condition_variable stall_cv_;
  bool closing_ = false;
  std::string release_ = "{}";
  int release_status_ = 200;
  std::string feed_user_agent_, feed_accept_, repository_;
};

// A fresh P-256 key pair; the public half as PEM, signatures as DER.
class SigningKey {
 public:
  SigningKey() : key_(EVP_EC_gen("P-256")) {
    if (!key_) throw std::runtime_error("no P-256 key");
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string PublicPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
  }

  std::string Sign(const std::string& data) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_);
    EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string signature(length, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(md);
    signature.resize(length);
    return signature;
  }

 private:
  EVP_PKEY* key_;
};

// The lower-case hex SHA-256 of bytes.
inline std::string SHA256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The release file that carries an installed file of a version:
// "velmira-ui-1.3.0-linux-x86_64", "velmira-web-1.3.0-linux-x86_64.so".
inline std::string AssetFor(const std::string& path, const std::string& version) {
  std::string base = path.substr(path.rfind('/') + 1);
  std::string extension;
  if (base.ends_with(".so")) {
    extension = ".so";
    base.resize(base.size() - 3);
  }
  return base + "-" + version + std::string(PlatformSuffix()) + extension;
}

// A release's files for an update to version: every installed file (its
// bytes from contents, else "<path> <version>"), the manifest naming them and
// the manifest's signature under key. edit may change the manifest before it
// is signed: a signed manifest that lies.
inline std::vector<std::pair<std::string, std::string>> SignedUpdate(
    const std::string& version, const SigningKey& key, const std::map<std::string, std::string>& contents = {},
    const std::function<void(Manifest&)>& edit = {}) {
  std::vector<std::pair<std::string, std::string>> files;
  Manifest manifest{.version = version, .architecture = std::string(Architecture())};
  for (std::string_view p : InstalledFiles()) {
    std::string path(p);
    auto it = contents.find(path);
    std::string bytes = it != contents.end() ? it->second : path + " " + version;
    manifest.files.push_back({.path = path, .asset = AssetFor(path, version), .sha256 = SHA256Hex(bytes)});
    files.emplace_back(AssetFor(path, version), bytes);
  }
  if (edit) edit(manifest);
  std::string text = EncodeManifest(manifest);
  files.emplace_back(ManifestFile(version), text);
  files.emplace_back(ManifestFile(version) + ".sig", key.Sign(text));
  return files;
}

}  // namespace velmira::update::testing
