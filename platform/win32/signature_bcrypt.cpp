// ECDSA P-256 signatures through BCrypt: the raw point is imported as an
// ECC public blob, the message hashed with SHA-256, and BCrypt takes r and s
// as they come.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "seam/digest.h"
#include "seam/signature.h"

namespace seam {
namespace {

struct Algorithm {
  BCRYPT_ALG_HANDLE h = nullptr;
  Algorithm() {
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) h = nullptr;
  }
  ~Algorithm() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
};

struct Key {
  BCRYPT_KEY_HANDLE h = nullptr;
  Key(BCRYPT_ALG_HANDLE algorithm, const EcPublicPoint& point) {
    struct {
      BCRYPT_ECCKEY_BLOB header;
      unsigned char xy[64];
    } blob{};
    blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    blob.header.cbKey = 32;
    std::copy(point.begin(), point.end(), blob.xy);
    if (BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &h,
                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0) != 0)
      h = nullptr;
  }
  ~Key() {
    if (h) BCryptDestroyKey(h);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

}  // namespace

bool VerifyEcdsaP256Sha256(const EcPublicPoint& key, std::string_view message,
                           const EcSignature& signature) {
  try {
    Algorithm algorithm;
    if (!algorithm.h) return false;
    Key public_key(algorithm.h, key);
    if (!public_key.h) return false;
    std::unique_ptr<Sha256> sha = CreateSha256();
    sha->Update(message.data(), message.size());
    Sha256::Digest digest = sha->Finish();
    EcSignature rs = signature;
    return BCryptVerifySignature(public_key.h, nullptr, digest.data(), ULONG(digest.size()),
                                 rs.data(), ULONG(rs.size()), 0) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace seam
