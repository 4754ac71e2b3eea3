/*
 * Makes signed JWTs together with the certificate needed to check them. SigningKey creates an RSA
 * key and a self-signed certificate once, in its constructor, and keeps the certificate as PEM
 * text. A test takes the payload from claims, changes it if it wants a bad token, and passes it to
 * sign, which encodes header and payload with base64url and signs exactly that joined text.
 */
#pragma once
// A signing key of a test's own, published the way the cloud account service publishes its keys (an
// X.509 certificate by key id), and ID tokens signed with it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace service_test {

// Collects bits in a buffer and takes them off six at a time from the top. "Ma" is 01001101
// 01100001: the groups 010011 and 010110 give T and W, and the four bits left over give E, so the
// result is "TWE". No "=" padding is added, as JWTs require.
inline std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed and would
    // overwrite the bits already waiting in the buffer. Signatures contain such bytes.
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // Two or four bits can be left. They are filled up with zeros on the right: 0001 becomes 000100,
  // which is 4, the letter E.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

class SigningKey {
 public:
  SigningKey() : key_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key_.get());
    // The name belongs to the certificate and must not be freed here. Using it as the issuer as
    // well makes the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    // The signature covers the fields set above, so signing has to come after all of them.
    X509_sign(certificate.get(), key_.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own memory and is not null-terminated, so the text is copied by
    // size before the BIO is freed.
    pem_.assign(data, static_cast<std::size_t>(size));
  }

  [[nodiscard]] const std::string& certificate_pem() const { return pem_; }

  // A JWT of `header` and `payload`, signed RS256 with this key.
  [[nodiscard]] std::string sign(const nlohmann::json& header, const nlohmann::json& payload) const {
    const std::string data = base64url(header.dump()) + "." + base64url(payload.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    std::size_t size = 0;
    // With no output buffer, this call only reports the largest size a signature can have. The
    // second call writes the signature and sets size to the real length, to which the string is
    // then cut.
    EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string signature(size, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    signature.resize(size);
    return data + "." + base64url(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::string pem_;
};

// The claims of a good ID token for `project`, issued now.
inline nlohmann::json claims(const std::string& project) {
  // The token is dated ten seconds back, so that a checker whose clock reads slightly earlier does
  // not find it issued in the future. It expires an hour from now.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return {{"iss", "https://securetoken.google.com/" + project}, {"aud", project}, {"auth_time", now - 10},
          {"user_id", "u-1"}, {"sub", "u-1"}, {"iat", now - 10}, {"exp", now + 3600}};
}

}  // namespace service_test
