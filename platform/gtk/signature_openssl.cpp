// ECDSA P-256 signatures through OpenSSL 3: the raw point becomes an EC key
// by its parameters, r and s become the DER form the verifier takes.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "openssl_owned.h"
#include "seam/signature.h"

namespace seam {
namespace {

template <typename T, void (*Free)(T*)>
using Owned = gtkb::OpenSslOwned<T, Free>;

void FreeBytes(unsigned char* p) { OPENSSL_free(p); }

// Builds the key from parameters: the group name prime256v1 and the public point as a 65-byte
// uncompressed encoding, 0x04 followed by the point's bytes. Null on any failure.
Owned<EVP_PKEY, EVP_PKEY_free> PublicKey(const EcPublicPoint& point) {
  unsigned char encoded[65];
  encoded[0] = 0x04;  // an uncompressed point
  std::copy(point.begin(), point.end(), encoded + 1);
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
  if (!build ||
      !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                        sizeof encoded))
    return nullptr;
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // EVP_PKEY_fromdata allocates key only on success, and the returned holder takes ownership of
  // it.
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return Owned<EVP_PKEY, EVP_PKEY_free>(key);
}

// r and s as the DER sequence; empty on failure.
Owned<unsigned char, FreeBytes> DerSignature(const EcSignature& signature, int& size) {
  Owned<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
  // The signature's first 32 bytes are read as r and the last 32 as s, each as a big-endian
  // number.
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success ECDSA_SIG_set0 makes sig own r and s; only on failure are they freed here, and
  // BN_free ignores a null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return nullptr;
  }
  unsigned char* der = nullptr;
  // i2d_ECDSA_SIG allocates der and returns its length; a size of zero or less yields a null
  // holder.
  size = i2d_ECDSA_SIG(sig.get(), &der);
  return Owned<unsigned char, FreeBytes>(size > 0 ? der : nullptr);
}

}  // namespace

bool VerifyEcdsaP256Sha256(const EcPublicPoint& key, std::string_view message,
                           const EcSignature& signature) {
  Owned<EVP_PKEY, EVP_PKEY_free> public_key = PublicKey(key);
  int der_size = 0;
  Owned<unsigned char, FreeBytes> der = DerSignature(signature, der_size);
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  // A missing key, DER form or context, or a failed init, gives false, the same result as a
  // signature that does not verify.
  if (!public_key || !der || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, public_key.get()) != 1)
    return false;
  // EVP_DigestVerify hashes the message with SHA-256 and returns 1 only for a valid signature; 0
  // and negative error codes both give false.
  return EVP_DigestVerify(ctx.get(), der.get(), std::size_t(der_size),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace seam
