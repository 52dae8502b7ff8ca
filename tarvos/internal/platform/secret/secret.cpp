/*
 * Encrypts short secrets for storage with AES-256-GCM, under a key kept in a file. Opening the
 * protector reads that file or, if there is none, creates it with random bytes; the protector then
 * keeps its own copy of the key. A protected value is a fixed prefix followed by the Base64 of
 * nonce, ciphertext and tag, in that order, and both directions rely on this layout. Apart from
 * that, two secrets can be compared without the timing showing where they differ.
 */
#include "tarvos/internal/platform/secret/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

namespace tarvos::platform::secret {

namespace fs = std::filesystem;
using ::platform::Fail;
using ::platform::Result;

namespace {

constexpr size_t kKeySize = 32;
// 12 bytes is the nonce length GCM uses by default in OpenSSL, so no call sets it. Another value
// here would need one. Changing any of the three sizes makes stored values unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
using Key = std::array<unsigned char, kKeySize>;

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters for every started group of three bytes: an empty secret seals to 12 + 16 = 28
  // bytes and gives 40 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::vector<unsigned char>> Unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("invalid base64 length");
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return Fail("invalid base64");
  // EVP_DecodeBlock counts padding as zero bytes, so they are taken off here: "QQ==" decodes to 3
  // bytes, of which 1 is real. Left in, they would shift the tag that Unprotect takes from the
  // end.
  size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string Errno(std::string_view what, const std::string& path) {
  return fmt::format("{} {}: {}", what, path, std::strerror(errno));
}

// Fetched once: the legacy EVP_aes_256_gcm() makes every init look the
// cipher up in the provider again, most of a short value's cost.
const EVP_CIPHER* Aes256Gcm() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

// Frees the context on every return path. A failed allocation leaves null, which the callers test
// before use.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

class KeyFileProtector final : public SecretProtector {
 public:
  explicit KeyFileProtector(const Key& key) : key_(key) {}

  Result<std::string> Protect(std::string_view clear) override {
    std::vector<unsigned char> sealed(kNonceSize + clear.size() + kTagSize);
    // A fresh nonce for each value, as GCM loses its protection when a nonce repeats under the
    // same key. The same secret therefore gives a different result each time.
    if (RAND_bytes(sealed.data(), kNonceSize) != 1) return Fail("protect secret: no random nonce");
    CipherCtx c;
    int len = 0;
    // The order is fixed: the tag exists only after the final step, and is written directly behind
    // the ciphertext. GCM keeps the length, so a secret of 5 bytes seals to 12 + 5 + 16 = 33.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, Aes256Gcm(), nullptr, key_.data(), sealed.data()) == 1 &&
              EVP_EncryptUpdate(c.ctx, sealed.data() + kNonceSize, &len,
                                reinterpret_cast<const unsigned char*>(clear.data()), static_cast<int>(clear.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, sealed.data() + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.data() + kNonceSize + clear.size()) == 1;
    if (!ok) return Fail("protect secret: encryption failed");
    return std::string(kProtectedPrefix) + Base64(sealed);
  }

  Result<std::string> Unprotect(std::string_view stored) override {
    // Values without the prefix are returned as they are, so settings stored in clear stay
    // readable.
    if (!IsProtected(stored)) return std::string(stored);
    auto sealed = Unbase64(stored.substr(kProtectedPrefix.size()));
    // The size check comes before the subtraction, which would otherwise wrap around to a huge
    // length.
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return Fail("unprotect secret: malformed protected value");
    size_t size = sealed->size() - kNonceSize - kTagSize;
    std::string clear(size, '\0');
    CipherCtx c;
    int len = 0;
    unsigned char* tag = sealed->data() + kNonceSize + size;
    // The tag has to be set before the final step, which compares it. Until then the decrypted
    // bytes are unverified, so clear is returned only if every step succeeded.
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, Aes256Gcm(), nullptr, key_.data(), sealed->data()) == 1 &&
              EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(clear.data()), &len,
                                sealed->data() + kNonceSize, static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(clear.data()) + len, &len) == 1;
    if (!ok) return Fail("unprotect secret: the value does not match this installation's key");
    return clear;
  }

 private:
  Key key_;
};

Result<Key> ReadKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Errno("open secret key", path));
  // One byte more than the key, so that a longer file is noticed.
  std::array<unsigned char, kKeySize + 1> buffer{};
  ssize_t n = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  // Covers a failed read (-1), a short file, and a longer one, which gives 33.
  if (n != static_cast<ssize_t>(kKeySize)) return Fail(fmt::format("secret key {} must hold exactly {} bytes", path, kKeySize));
  Key key{};
  std::copy_n(buffer.begin(), kKeySize, key.begin());
  return key;
}

Result<Key> CreateKey(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty() && !fs::exists(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Fail(fmt::format("create secret key directory {}: {}", dir.string(), ec.message()));
    // Applies only to a directory created here; an existing one keeps its permissions.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Fail("create secret key: no random bytes");
  // O_EXCL refuses to replace a key that appeared meanwhile, since values sealed with that key
  // would be lost.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Errno("create secret key", path));
  // fsync writes the key out before any value is sealed with it. A partly written file is removed
  // below, as ReadKey would refuse it at every later start.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return Fail(Errno("write secret key", path));
  }
  return key;
}

}  // namespace

bool IsProtected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

bool EqualSecrets(std::string_view presented, std::string_view expected) {
  // Digests of equal size hide the lengths from the comparison's timing.
  auto digest = [](std::string_view text) {
    // SHA-256 fills 32 of the 64 bytes; the rest stays zero in both arrays, so comparing the full
    // size is correct.
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
  };
  auto a = digest(presented);
  auto b = digest(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0 && presented.size() == expected.size();
}

Result<std::unique_ptr<SecretProtector>> OpenKeyFileProtector(const std::string& key_path) {
  std::error_code ec;
  // If the check itself fails, exists returns false and CreateKey runs; its exclusive create still
  // leaves an existing file untouched.
  auto key = fs::exists(key_path, ec) ? ReadKey(key_path) : CreateKey(key_path);
  if (!key) return Fail(key.error());
  return std::unique_ptr<SecretProtector>(new KeyFileProtector(*key));
}

}  // namespace tarvos::platform::secret
