// MD5 and SHA-256 through OpenSSL's EVP digests.
#include <openssl/evp.h>

#include <stdexcept>

#include "seam/digest.h"

namespace seam {
namespace {

// Service supplies the Digest array type and the virtual Update and Finish this class overrides.
template <typename Service>
class EvpDigest : public Service {
 public:
  explicit EvpDigest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    // On failure the context is freed and the constructor throws, so no object exists without an
    // initialised context.
    if (!ctx_ || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      throw std::runtime_error("digest: no context");
    }
  }
  ~EvpDigest() override { EVP_MD_CTX_free(ctx_); }
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void Update(const void* data, std::size_t size) override { EVP_DigestUpdate(ctx_, data, size); }

  typename Service::Digest Finish() override {
    typename Service::Digest digest{};
    unsigned int size = 0;
    // The output length is written to size but not used; the digest's length comes from
    // Service::Digest.
    EVP_DigestFinal_ex(ctx_, digest.data(), &size);
    return digest;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

// Each call makes a new context with its own digest state.
std::unique_ptr<Md5> CreateMd5() { return std::make_unique<EvpDigest<Md5>>(EVP_md5()); }
std::unique_ptr<Sha256> CreateSha256() { return std::make_unique<EvpDigest<Sha256>>(EVP_sha256()); }

}  // namespace seam
