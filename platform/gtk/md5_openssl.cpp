/*
 * Implements the Md5 interface on an OpenSSL EVP context that the constructor creates and
 * initialises for MD5. Update feeds bytes into it, and Finish writes the result into a
 * zero-initialised Digest. Each object owns its context and cannot be copied.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "seam/md5.h"

namespace seam {
namespace {

class OpenSslMd5 : public Md5 {
 public:
  OpenSslMd5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      throw std::runtime_error("MD5: no digest context");
    }
  }
  ~OpenSslMd5() override { EVP_MD_CTX_free(ctx_); }
  OpenSslMd5(const OpenSslMd5&) = delete;
  OpenSslMd5& operator=(const OpenSslMd5&) = delete;

  void Update(const void* data, std::size_t size) override { EVP_DigestUpdate(ctx_, data, size); }

  Digest Finish() override {
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_, digest.data(), &size);
    return digest;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<Md5> CreateMd5() { return std::make_unique<OpenSslMd5>(); }

}  // namespace seam
