/*
 * Checks a signed-in user's JWT and hands back its subject. verify() splits and decodes the token,
 * gets the RSA key its header names from key(), and checks the signature before it judges the
 * claims. key() serves from a cached key list and downloads a new one, read by parse_key_list(),
 * when that is stale or lacks the id. The cache fields are touched only under mutex_; a key leaves
 * key() as a copy sharing one OpenSSL object, so the signature check runs without the lock.
 */
#include "translation_service/id_token.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "core/http/client.hpp"

namespace ulmaren_lib::translation_service {
namespace {

using nlohmann::json;

// Allowance for an issuer's clock that runs ahead; verify() applies it to "iat" and not to "exp".
constexpr std::chrono::seconds kClockSkew{300};
constexpr std::chrono::seconds kUnknownKeyRefetch{60};
constexpr std::chrono::seconds kDefaultKeyLifetime{3600};

// The max-age of a Cache-Control value, when it has one.
std::optional<std::chrono::seconds> max_age(std::string_view value) {
  const std::size_t at = value.find("max-age=");
  if (at == std::string_view::npos) return std::nullopt;
  std::int64_t seconds = 0;
  std::size_t i = at + 8, digits = 0;
  // Nine digits at most are read, so the value cannot overflow; further ones are ignored. "public,
  // max-age=19845, must-revalidate" gives 19845, and "max-age=" without a digit after it gives
  // nothing.
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])) && digits < 9; ++i, ++digits)
    seconds = seconds * 10 + (value[i] - '0');
  if (digits == 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// Gives nothing when the claim is missing or not a number, which verify() treats as a failed
// check. A fraction is cut off: 1700000000.9 becomes 1700000000.
std::optional<std::int64_t> whole_seconds(const json& payload, const char* name) {
  const auto member = payload.find(name);
  if (member == payload.end() || !member->is_number()) return std::nullopt;
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return static_cast<std::int64_t>(member->get<double>());
}

}  // namespace

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  // Each character adds six bits at the low end of `buffer`, and a byte is taken out once eight
  // are waiting; the mask hides bits already used. "TWE" is 19, 22, 4: after W twelve bits wait
  // and give 'M', after E ten wait and give 'a', with two left over.
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '-') value = 62;
    else if (c == '_') value = 63;
    else return std::unexpected("not base64url");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // Complete text leaves 0, 2 or 4 bits; six mean a lone last character, which cannot make a byte.
  if (bits >= 6) return std::unexpected("not base64url");
  return out;
}

std::expected<PublicKey, std::string> PublicKey::from_certificate(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return std::unexpected("out of memory");
  std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!certificate) return std::unexpected("not a PEM certificate");
  // This is a reference of its own, which outlives the certificate: each way out from here must
  // free it or pass it on.
  EVP_PKEY* key = X509_get_pubkey(certificate.get());
  if (!key) return std::unexpected("certificate without a public key");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return std::unexpected("certificate key is not RSA");
  }
  PublicKey out;
  out.key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  return out;
}

bool PublicKey::verifies_rs256(std::string_view data, std::string_view signature) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1)
    return false;
  // Only 1 is a match: a mismatch gives 0 and other errors may give a negative value, which a
  // plain truth test would accept.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

std::expected<std::map<std::string, PublicKey>, std::string> parse_key_list(std::string_view body) {
  std::map<std::string, PublicKey> keys;
  try {
    const json list = json::parse(body);
    if (!list.is_object()) return std::unexpected("the key list is not a JSON object");
    // All or nothing: one entry that is not a readable RSA certificate fails the list, so key()
    // never swaps in a partial one. An empty object gives an empty map.
    for (const auto& [kid, pem] : list.items()) {
      if (!pem.is_string()) return std::unexpected("key " + kid + " is not a certificate");
      auto key = PublicKey::from_certificate(pem.get<std::string>());
      if (!key) return std::unexpected("key " + kid + ": " + key.error());
      keys.emplace(kid, std::move(*key));
    }
  } catch (const json::exception&) {
    return std::unexpected("the key list is not JSON");
  }
  return keys;
}

std::expected<PublicKey, std::string> IdTokenVerifier::key(const std::string& kid) {
  // Held through the download too, so callers arriving meanwhile wait and can then use the list it
  // brought.
  const std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const bool fresh = fetched_ && now < keys_expire_;
  if (fresh)
    if (const auto found = keys_.find(kid); found != keys_.end()) return found->second;
  // Keys rotate: an unknown key id fetches the list again, but not more than once a minute.
  if (!fresh || now - last_fetch_ >= kUnknownKeyRefetch) {
    // Set before the attempt, so a failed download counts towards the minute as well. That limit
    // holds only while the list is fresh; a stale list is fetched whenever a key is asked for.
    last_fetch_ = now;
    auto client = core::http::Client::create(std::chrono::seconds(10));
    if (!client) return std::unexpected("cannot fetch the sign-in keys: " + client.error());
    const auto reply = runtime_.block_on(client->get(settings_.keys_url));
    if (!reply) return std::unexpected("cannot fetch the sign-in keys: " + reply.error().message);
    if (reply->status != 200)
      return std::unexpected("cannot fetch the sign-in keys: the key server answered " + std::to_string(reply->status));
    auto keys = parse_key_list(reply->body);
    if (!keys) return std::unexpected("cannot read the sign-in keys: " + keys.error());
    // Reached only once the new list has been read whole; a failure above leaves the old keys and
    // their expiry as they were.
    keys_ = std::move(*keys);
    fetched_ = true;
    std::chrono::seconds lifetime = kDefaultKeyLifetime;
    for (const auto& [name, value] : reply->headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "cache-control")
        if (const auto age = max_age(value)) lifetime = *age;
    }
    // Counted from before the download. With max-age=0 the list is stale for the next call, yet
    // the lookup below still serves this one.
    keys_expire_ = now + lifetime;
  }
  if (const auto found = keys_.find(kid); found != keys_.end()) return found->second;
  return std::unexpected("the token is signed by an unknown key");
}

std::expected<std::string, std::string> IdTokenVerifier::verify(std::string_view token,
                                                                std::chrono::system_clock::time_point now) {
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected("the token is not a JWT");
  const auto header_bytes = base64url_decode(token.substr(0, first));
  const auto payload_bytes = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(token.substr(second + 1));
  if (!header_bytes || !payload_bytes || !signature) return std::unexpected("the token is not a JWT");
  json header, payload;
  try {
    header = json::parse(*header_bytes);
    payload = json::parse(*payload_bytes);
  } catch (const json::exception&) {
    return std::unexpected("the token is not a JWT");
  }
  if (!header.is_object() || !payload.is_object()) return std::unexpected("the token is not a JWT");
  const auto alg_member = header.find("alg");
  const std::string alg = alg_member != header.end() && alg_member->is_string() ? alg_member->get<std::string>() : "";
  if (alg == "RS256") {
    const auto kid = header.find("kid");
    if (kid == header.end() || !kid->is_string()) return std::unexpected("the token names no key");
    auto public_key = key(kid->get<std::string>());
    if (!public_key) return std::unexpected(public_key.error());
    // The signature covers the first two parts as sent, dot included, not their decoded bytes.
    if (!public_key->verifies_rs256(token.substr(0, second), *signature)) return std::unexpected("the token's signature is wrong");
  } else if (alg == "none" && settings_.accept_emulator_tokens) {
    if (!signature->empty()) return std::unexpected("the token is not a JWT");
  } else {
    return std::unexpected("the token is not signed with RS256");
  }

  const auto aud = payload.find("aud");
  if (aud == payload.end() || !aud->is_string() || aud->get<std::string>() != settings_.project_id)
    return std::unexpected("the token is for another project");
  const auto iss = payload.find("iss");
  if (iss == payload.end() || !iss->is_string() ||
      iss->get<std::string>() != "https://securetoken.google.com/" + settings_.project_id)
    return std::unexpected("the token has another issuer");
  // With the clock at 1000, an "exp" of 1000 has expired and 1001 has not; an "iat" of 1300 passes
  // and 1301 is refused.
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto exp = whole_seconds(payload, "exp");
  if (!exp || *exp <= now_s) return std::unexpected("the token has expired");
  const auto iat = whole_seconds(payload, "iat");
  if (!iat || *iat > now_s + kClockSkew.count()) return std::unexpected("the token is issued in the future");
  const auto sub = payload.find("sub");
  if (sub == payload.end() || !sub->is_string() || sub->get<std::string>().empty() || sub->get<std::string>().size() > 128)
    return std::unexpected("the token names no user");
  return sub->get<std::string>();
}

}  // namespace ulmaren_lib::translation_service
