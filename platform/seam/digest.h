// Digests over data fed in pieces: MD5 (the manifest's hash) and SHA-256
// (its optional second hash, and what the publisher's signature covers).
// OpenSSL's libcrypto on Linux, BCrypt on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace seam {

template <std::size_t Size>
class DigestOf {
 public:
  virtual ~DigestOf() = default;
  virtual void Update(const void* data, std::size_t size) = 0;
  using Digest = std::array<unsigned char, Size>;
  // The digest of everything fed so far, its bytes in their standard order.
  // Call once.
  virtual Digest Finish() = 0;
};

using Md5 = DigestOf<16>;
using Sha256 = DigestOf<32>;

std::unique_ptr<Md5> CreateMd5();
std::unique_ptr<Sha256> CreateSha256();

}  // namespace seam
