// MD5 digest over data fed in pieces: OpenSSL's libcrypto on Linux, BCrypt on
// Windows.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace seam {

class Md5 {
 public:
  virtual ~Md5() = default;
  virtual void Update(const void* data, std::size_t size) = 0;
  using Digest = std::array<unsigned char, 16>;
  // The digest of everything fed so far, its bytes in their standard order.
  // Call once.
  virtual Digest Finish() = 0;
};

std::unique_ptr<Md5> CreateMd5();

}  // namespace seam
