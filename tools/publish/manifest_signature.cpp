/*
 * Makes the manifest's detached signature with an ECDSA P-256 private key read from a PEM file.
 * The key is read and checked on every call, the manifest is signed with SHA-256, and OpenSSL's
 * DER signature is unpacked into its two numbers, padded to 32 bytes each and base64-encoded into
 * one line.
 */
#include "manifest_signature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "gtk/openssl_owned.h"

namespace publish {
namespace {

template <typename T, void (*Free)(T*)>
using Owned = gtkb::OpenSslOwned<T, Free>;

void FreeBio(BIO* b) { BIO_free(b); }

Owned<EVP_PKEY, EVP_PKEY_free> ReadP256Key(const std::string& key_path) {
  Owned<BIO, FreeBio> file(BIO_new_file(key_path.c_str(), "r"));
  if (!file) throw std::runtime_error("cannot read the signing key " + key_path);
  Owned<EVP_PKEY, EVP_PKEY_free> key(
      PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  // OpenSSL names the P-256 curve "prime256v1"; any other group, or a key of another type, is
  // refused.
  char group[64] = "";
  if (!key || !EVP_PKEY_is_a(key.get(), "EC") ||
      !EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                      nullptr) ||
      std::string(group) != "prime256v1")
    throw std::runtime_error(key_path + " is not an ECDSA P-256 private key");
  return key;
}

}  // namespace

std::string SignatureLine(const std::string& key_path, const std::string& manifest) {
  Owned<EVP_PKEY, EVP_PKEY_free> key = ReadP256Key(key_path);
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  const auto* message = reinterpret_cast<const unsigned char*>(manifest.data());
  // The first EVP_DigestSign, with no buffer, only reports the largest DER size; the second writes
  // it and sets size to its actual, possibly shorter, length, which the parse below uses.
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, message, manifest.size()) != 1)
    throw std::runtime_error("cannot sign the manifest");
  std::vector<unsigned char> der(size);
  if (EVP_DigestSign(ctx.get(), der.data(), &size, message, manifest.size()) != 1)
    throw std::runtime_error("cannot sign the manifest");
  const unsigned char* p = der.data();
  Owned<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &p, long(size)));
  if (!sig) throw std::runtime_error("cannot read the manifest's signature");
  unsigned char rs[64];
  // BN_bn2binpad left-pads each number with zeros to 32 bytes and fails when one needs more,
  // keeping r at offset 0 and s at 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32) != 32)
    throw std::runtime_error("cannot read the manifest's signature");
  // 64 bytes encode to 88 base64 characters, plus the NUL that EVP_EncodeBlock writes.
  unsigned char line[89];
  EVP_EncodeBlock(line, rs, sizeof rs);
  return std::string(reinterpret_cast<char*>(line)) + "\n";
}

}  // namespace publish
