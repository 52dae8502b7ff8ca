/*
 * Checks detached signatures against a PEM public key and hashes files, using OpenSSL.
 * CheckPublicKey and VerifySignature both load the key through LoadPublicKey, so a key is accepted
 * on the same terms in either. No key or digest state is kept between calls, and owning handles
 * free the OpenSSL objects on early returns too.
 */
#include "velmira/update/signature.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include "velmira/host/host.h"

namespace velmira::update {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* md) const { EVP_MD_CTX_free(md); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A refused key or signature leaves OpenSSL's per-thread error queue filled;
// it is emptied so a later, unrelated call does not report it.
struct ClearOpenSSLErrors {
  // Functions declare this first, so it is destroyed last, after their key and digest handles.
  ~ClearOpenSSLErrors() { ERR_clear_error(); }
};

platform::Result<Key> LoadPublicKey(std::string_view pem) {
  if (pem.empty()) return platform::Fail("update public key is not configured");
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return platform::Fail("update public key: out of memory");
  Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return platform::Fail("update public key is not a PEM public key");
  char group[64] = {};
  size_t length = 0;
  // Only an EC key is asked for its curve, and group is read only after the call has returned 1.
  // OpenSSL names P-256 prime256v1, so a P-384 key parses but is refused here.
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    return platform::Fail("update public key is not an ECDSA P-256 key");
  }
  return key;
}

}  // namespace

platform::Status CheckPublicKey(std::string_view pem) {
  ClearOpenSSLErrors clear;
  auto key = LoadPublicKey(pem);
  if (!key) return std::unexpected(key.error());
  return {};
}

platform::Status VerifySignature(std::string_view data, std::string_view signature, std::string_view pem) {
  ClearOpenSSLErrors clear;
  auto key = LoadPublicKey(pem);
  if (!key) return std::unexpected(key.error());
  if (signature.empty()) return platform::Fail("update signature is empty");
  std::unique_ptr<EVP_MD_CTX, MdDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1) {
    return platform::Fail("update signature check could not start");
  }
  // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
  // errors, so only 1 may pass.
  int verdict = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (verdict != 1) return platform::Fail("update signature does not verify against the pinned public key");
  return {};
}

platform::Result<std::string> FileSHA256(const std::string& path) {
  ClearOpenSSLErrors clear;
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Fail(fmt::format("open {}: {}", path, host::ErrnoText(errno)));
  std::unique_ptr<EVP_MD_CTX, MdDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return platform::Fail("SHA-256 could not start");
  std::vector<char> buffer(64 * 1024);
  // The last short block makes read fail yet leaves bytes, which gcount catches: a 100 KiB file
  // gives 65536 bytes, then 36864, then 0, which ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    if (EVP_DigestUpdate(md.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) {
      return platform::Fail("SHA-256 failed");
    }
  }
  // End of file also stops the loop; only bad() tells a read error from it, so a partial digest is
  // not returned.
  if (in.bad()) return platform::Fail(fmt::format("read {}: {}", path, host::ErrnoText(errno)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &length) != 1) return platform::Fail("SHA-256 failed");
  std::string hex;
  // Two digits per byte keep leading zeros, so 0x0a becomes "0a" and 32 bytes make 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace velmira::update
