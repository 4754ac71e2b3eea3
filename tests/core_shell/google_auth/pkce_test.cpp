/*
 * These tests check the random and hashed strings that protect the sign-in: the unpadded base64url
 * encoding, the S256 challenge derived from a verifier, and the generators for verifier and state.
 * Fixed vectors pin the encoding and the hash, while random output is checked by length, alphabet
 * and difference between two draws.
 */
#include "core_shell/google_auth/pkce.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace ga = ulmaren_lib::core_shell::google_auth;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

bool alphabet_is_url_safe(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST(Base64Url, UnpaddedUrlSafeAlphabet) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* encoded;
  };
  // The lengths cover every remainder modulo three, where padding would otherwise appear. The
  // bytes FB FF give the six-bit values 62, 63 and 60, hence "-_8", where plain base64 would write
  // "+/8=".
  const Case cases[] = {
      {bytes_of(""), ""},         {bytes_of("f"), "Zg"},           {bytes_of("fo"), "Zm8"},
      {bytes_of("foo"), "Zm9v"},  {bytes_of("foob"), "Zm9vYg"},    {bytes_of("fooba"), "Zm9vYmE"},
      {bytes_of("foobar"), "Zm9vYmFy"}, {{0xFB, 0xFF}, "-_8"},    {{0x00, 0x00, 0x00}, "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ga::base64url_unpadded(c.bytes), c.encoded);
  }
}

TEST(Pkce, ChallengeOfTheRfc7636AppendixBVerifier) {
  // These 32 octets make 43 characters, since 256 bits at six bits a character round up to 43.
  const std::vector<std::uint8_t> octets = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37, 77, 105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = ga::base64url_unpadded(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(ga::code_challenge_s256(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifierAndStateAreFreshRandomOfTheirLength) {
  const auto a = ga::generate_code_verifier();
  const auto b = ga::generate_code_verifier();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_TRUE(alphabet_is_url_safe(*a)) << *a;
  EXPECT_NE(*a, *b);
  // A SHA-256 digest is also 32 bytes long, so the challenge has the verifier's length.
  EXPECT_EQ(ga::code_challenge_s256(*a).size(), 43u);

  const auto state = ga::generate_state();
  ASSERT_TRUE(state);
  // Sixteen bytes are 128 bits, which take 22 characters.
  EXPECT_EQ(state->size(), 22u);
  EXPECT_TRUE(alphabet_is_url_safe(*state)) << *state;

  const auto r1 = ga::random_16_bytes();
  const auto r2 = ga::random_16_bytes();
  ASSERT_TRUE(r1 && r2);
  EXPECT_NE(*r1, *r2);
}

TEST(Pkce, AFailingRandomSourceIsAnError) {
  // The source reports failure by returning false and leaves the buffer unfilled, so going on
  // regardless would produce a predictable secret instead of an error.
  const ga::RandomSource broken = [](std::span<std::uint8_t>) noexcept { return false; };
  const auto verifier = ga::generate_code_verifier(broken);
  ASSERT_FALSE(verifier);
  EXPECT_EQ(verifier.error().message(), "OS RNG unavailable");
  const auto state = ga::generate_state(broken);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "OS RNG unavailable");
}

}  // namespace
