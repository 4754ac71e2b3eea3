/*
 * Checks the BLAKE3 library against two known digests and against itself, by hashing one generated
 * byte pattern in pieces of different sizes and comparing the hex text.
 */
#include <blake3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string hex_digest(const std::vector<std::uint8_t>& input, std::size_t piece) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // An empty input skips the loop, so its digest is that of a hasher that got no data. The last
  // piece may be short: 262161 bytes in pieces of 1000 end with an update of 161. The piece must
  // not be 0 for a non-empty input, or the loop would not advance.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    blake3_hasher_update(&hasher, input.data() + at, std::min(piece, input.size() - at));
  }
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto b : out) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The official test vectors feed the bytes 0, 1, ..., 250, 0, 1, ...
std::vector<std::uint8_t> vector_input(std::size_t length) {
  std::vector<std::uint8_t> input(length);
  for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

TEST(Blake3, OfficialVectors) {
  EXPECT_EQ(hex_digest(vector_input(0), 1), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex_digest(vector_input(1), 1), "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213");
}

TEST(Blake3, SimdPathsAgreeWithSmallUpdates) {
  // One large update takes the many-chunk SIMD path; one-byte updates take the portable path.
  const auto input = vector_input(256 * 1024 + 17);
  EXPECT_EQ(hex_digest(input, input.size()), hex_digest(input, 1));
  EXPECT_EQ(hex_digest(input, input.size()), hex_digest(input, 1000));
}

}  // namespace
