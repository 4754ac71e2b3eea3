// Minisign verification against keys and signatures made by Debian's minisign.
#include "core_shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "core_shell/updater/manifest.hpp"
#include "update_package.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

using updater_test::Bytes;

// Standard Base64 with padding: three bytes form a 24-bit number that is cut into four 6-bit
// digits. The single byte "M" (77) gives digits 19 and 16, hence "TQ==".
std::string base64(const std::string& text) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding to i rather than subtracting from size() avoids unsigned wrap-around on texts shorter
  // than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or above would otherwise extend its
    // sign over the higher bits.
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
  }
  // One or two bytes are left over; they still yield four characters, with "==" after one byte and
  // "=" after two.
  if (i < text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < text.size() ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Covers three key forms, two algorithms and two signature forms, twelve combinations in all, each
// with one good check and two altered ones.
TEST(Minisign, VerifiesBothAlgorithmsInEveryTextFormAndRefusesChanges) {
  updater_test::TempDir tmp;
  const updater_test::KeyPair keys(tmp.path / "keys");
  const updater_test::KeyPair other(tmp.path / "other");
  const Bytes data = updater_test::package({{'0', "ulmaren", "program"}});

  // The build setting holds the key file's Base64 (152 characters); the file and its key line work too.
  const std::string key_file = keys.public_key_file();
  EXPECT_EQ(base64(key_file).size(), 152u);
  // The third form drops everything up to the first newline, which leaves the key line without its
  // comment line.
  for (const std::string& form : {base64(key_file), key_file, key_file.substr(key_file.find('\n') + 1)}) {
    auto key = parse_public_key(form);
    ASSERT_TRUE(key) << key.error();
    for (bool legacy : {false, true}) {
      const std::string signature_file = keys.sign(data, legacy);
      for (const std::string& sig_form : {signature_file, base64(signature_file)}) {
        auto signature = parse_signature(sig_form);
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trusted_comment, "ulmaren 0.4.0 ulmaren-0.4.0-linux-x86_64.tar.gz");
        EXPECT_TRUE(verify(*key, *signature, data));

        // One flipped bit in a copy is enough to fail; data itself stays intact for the checks
        // that follow.
        Bytes tampered = data;
        tampered[tampered.size() / 2] ^= 1;
        EXPECT_EQ(verify(*key, *signature, tampered).error(), "the package signature does not verify");
        // Only the comment changes here, so the data still matches its signature and the error
        // must name the comment instead.
        auto forged_comment = *signature;
        forged_comment.trusted_comment = "ulmaren 9.9.9 ulmaren-0.4.0-linux-x86_64.tar.gz";
        EXPECT_EQ(verify(*key, forged_comment, data).error(), "the package signature's trusted comment does not verify");
      }
    }
  }
  auto other_key = parse_public_key(other.public_key_file());
  ASSERT_TRUE(other_key);
  // The two pairs have different key ids, so this reports the wrong key rather than a bad
  // signature.
  EXPECT_EQ(verify(*other_key, *parse_signature(keys.sign(data)), data).error(),
            "the package was signed with another key than this program's update key");
  // Same key id, other key: the signature itself fails.
  other_key->key_id = parse_public_key(key_file)->key_id;
  EXPECT_EQ(verify(*other_key, *parse_signature(keys.sign(data)), data).error(), "the package signature does not verify");
}

TEST(Minisign, RefusesTextsThatAreNotKeysOrSignatures) {
  // "RWQ=" is well-formed Base64 but holds only two bytes, so decoding alone does not make a text
  // a key.
  for (const char* text : {"", "not base64!", "RWQ=", "untrusted comment: x\nAAAA\n"})
    EXPECT_FALSE(parse_public_key(text)) << text;
  // The last text has all four lines in place and fails on its contents, since each "AAAA" decodes
  // to just three bytes.
  for (const char* text : {"", "untrusted comment: x\n", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"})
    EXPECT_FALSE(parse_signature(text)) << text;
}

TEST(Version, OrdersAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a <=> b
  };
  // Numbers compare by value, so 0.10.0 is above 0.9.0 and beta.2 below beta.10. A pre-release
  // sorts before its release, a numeric identifier before a word, and a shorter list before its
  // own extension. A leading "v" and build metadata do not count.
  for (const Case& c : std::initializer_list<Case>{
           {"0.3.0", "0.3.0", 0}, {"0.4.0", "0.3.0", 1}, {"0.3.1", "0.3.0", 1}, {"1.0.0", "0.99.99", 1},
           {"0.10.0", "0.9.0", 1}, {"v0.3.0", "0.3.0", 0}, {"0.3.0+build.5", "0.3.0", 0},
           {"0.4.0-beta.1", "0.4.0", -1}, {"0.4.0-beta.2", "0.4.0-beta.10", -1}, {"0.4.0-alpha", "0.4.0-beta", -1},
           {"0.4.0-1", "0.4.0-alpha", -1}, {"0.4.0-beta", "0.4.0-beta.1", -1}, {"0.4.0-beta.1", "0.3.0", 1}}) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare(*a, *b);
    // Folds the ordering to -1, 0 or 1 so that it can be compared with the table's int.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.expected) << c.a << " vs " << c.b;
  }
  // Among these are a leading zero, a dangling hyphen and an empty identifier between two dots.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "-1.2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::updater
