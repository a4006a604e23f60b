// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <stdexcept>

#include "seam/md5.h"

namespace seam {
namespace {

// The constructor throws on failure, so every object that exists holds both handles.
class BcryptMd5 : public Md5 {
 public:
  BcryptMd5() {
    // When the hash object cannot be made, the destructor will not run, so the provider is closed
    // by hand before throwing.
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) {
      algorithm_ = nullptr;
      throw std::runtime_error("MD5: no provider");
    }
    if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) {
      BCryptCloseAlgorithmProvider(algorithm_, 0);
      throw std::runtime_error("MD5: no hash object");
    }
  }
  ~BcryptMd5() override {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  BcryptMd5(const BcryptMd5&) = delete;
  BcryptMd5& operator=(const BcryptMd5&) = delete;

  void Update(const void* data, std::size_t size) override {
    // BCryptHashData takes a ULONG count and a non-const pointer.
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
      // Chunks hold at most 2^30 bytes so each count fits BCryptHashData's ULONG; for example, 2.5
      // GiB takes three calls.
      ULONG chunk = size > 0x40000000 ? 0x40000000 : ULONG(size);
      if (BCryptHashData(hash_, p, chunk, 0) != 0) throw std::runtime_error("MD5: hashing failed");
      p += chunk;
      size -= chunk;
    }
  }

  Digest Finish() override {
    // Digest's size is the number of bytes BCryptFinishHash must fill.
    Digest digest{};
    if (BCryptFinishHash(hash_, digest.data(), ULONG(digest.size()), 0) != 0)
      throw std::runtime_error("MD5: finishing failed");
    return digest;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

// Each call opens a provider and hash object of its own.
std::unique_ptr<Md5> CreateMd5() { return std::make_unique<BcryptMd5>(); }

}  // namespace seam
