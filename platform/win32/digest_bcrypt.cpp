// MD5 and SHA-256 through BCrypt's hash objects.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <stdexcept>

#include "seam/digest.h"

namespace seam {
namespace {

// One class serves both Md5 and Sha256: Service supplies the base interface and its Digest array,
// and the array's size is how many bytes BCryptFinishHash is asked to fill.
template <typename Service>
class BcryptDigest : public Service {
 public:
  explicit BcryptDigest(LPCWSTR algorithm) {
    // A nonzero NTSTATUS means failure; the destructor does not run when the constructor throws,
    // so the provider is closed by hand at the second failure.
    if (BCryptOpenAlgorithmProvider(&algorithm_, algorithm, nullptr, 0) != 0) {
      algorithm_ = nullptr;
      throw std::runtime_error("digest: no provider");
    }
    if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) {
      BCryptCloseAlgorithmProvider(algorithm_, 0);
      throw std::runtime_error("digest: no hash object");
    }
  }
  ~BcryptDigest() override {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  BcryptDigest(const BcryptDigest&) = delete;
  BcryptDigest& operator=(const BcryptDigest&) = delete;

  void Update(const void* data, std::size_t size) override {
    // BCryptHashData takes a ULONG count and a non-const pointer.
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
      // Chunks hold at most 2^30 bytes, so each count fits a ULONG; for example, 3 GiB is hashed
      // in three calls.
      ULONG chunk = size > 0x40000000 ? 0x40000000 : ULONG(size);
      if (BCryptHashData(hash_, p, chunk, 0) != 0)
        throw std::runtime_error("digest: hashing failed");
      p += chunk;
      size -= chunk;
    }
  }

  typename Service::Digest Finish() override {
    typename Service::Digest digest{};
    if (BCryptFinishHash(hash_, digest.data(), ULONG(digest.size()), 0) != 0)
      throw std::runtime_error("digest: finishing failed");
    return digest;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

// Each call opens its own provider and hash object.
std::unique_ptr<Md5> CreateMd5() {
  return std::make_unique<BcryptDigest<Md5>>(BCRYPT_MD5_ALGORITHM);
}
std::unique_ptr<Sha256> CreateSha256() {
  return std::make_unique<BcryptDigest<Sha256>>(BCRYPT_SHA256_ALGORITHM);
}

}  // namespace seam
