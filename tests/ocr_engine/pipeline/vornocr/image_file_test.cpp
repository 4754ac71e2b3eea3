/*
 * Encodes small images in memory with the stb writers, stores the bytes as files and checks what
 * load_image_file makes of them. The encoders hand their output to append_bytes, and the fixture's
 * write turns the collected vector into a file whose path goes to the loader. Failures are covered
 * through a missing file, a file of plain text and an empty one, and the error is checked together
 * with its source.
 */
#include "ocr_engine/pipeline/vornocr/image_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace vorn_ocr::pipeline::vornocr {
namespace {

namespace fs = std::filesystem;

// An encoder may deliver one image in several chunks, so each call appends; assigning would keep
// just the last chunk.
void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

class ImageFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("vornocr_image_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path dir_;
};

// 3 x 2 pixels in 1, 3 and 4 channels: every channel count ends up as the same RGB.
TEST_F(ImageFile, DecodesPngAndBmpToRgb) {
  const std::vector<std::uint8_t> grey = {0, 50, 100, 150, 200, 250};
  std::vector<std::uint8_t> rgb, rgba, expected;
  for (const std::uint8_t v : grey) {
    rgb.insert(rgb.end(), {v, v, v});
    // Half-transparent alpha shows that the loader drops alpha: blending over black would halve
    // the values, 50 becoming 25, and miss the expected RGB.
    rgba.insert(rgba.end(), {v, v, v, 128});
  }
  expected = rgb;
  const struct {
    const char* name;
    int channels;
    const std::vector<std::uint8_t>* pixels;
    bool bmp;
  } cases[] = {
      {"grey.png", 1, &grey, false}, {"rgb.png", 3, &rgb, false},
      {"rgba.png", 4, &rgba, false}, {"rgb.bmp", 3, &rgb, true},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> file;
    const int ok = c.bmp ? stbi_write_bmp_to_func(append_bytes, &file, 3, 2, c.channels, c.pixels->data())
                         : stbi_write_png_to_func(append_bytes, &file, 3, 2, c.channels, c.pixels->data(),
                                                  3 * c.channels);
    ASSERT_NE(ok, 0);
    const auto image = load_image_file(write(c.name, file));
    ASSERT_TRUE(image) << c.name << ": " << image.error().debug_string();
    EXPECT_EQ(image->width(), 3u) << c.name;
    EXPECT_EQ(image->height(), 2u) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(image->bytes().begin(), image->bytes().end()), expected) << c.name;
  }
}

TEST_F(ImageFile, DecodesJpeg) {
  std::vector<std::uint8_t> pixels(16 * 8 * 3, 200);
  std::vector<std::uint8_t> file;
  ASSERT_NE(stbi_write_jpg_to_func(append_bytes, &file, 16, 8, 3, pixels.data(), 95), 0);
  const auto image = load_image_file(write("flat.jpg", file));
  ASSERT_TRUE(image) << image.error().debug_string();
  EXPECT_EQ(image->width(), 16u);
  EXPECT_EQ(image->height(), 8u);
  // JPEG is lossy, so the flat 200 may come back slightly changed.
  EXPECT_NEAR(image->pixel(5, 5)[0], 200, 3);
}

TEST_F(ImageFile, FailuresAreImageLoadErrorsWithTheCause) {
  const struct {
    fs::path path;
    const char* cause;
  } cases[] = {
      {dir_ / "missing.png", "No such file or directory"},
      {write("garbage.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}), nullptr},
      {write("empty.png", {}), nullptr},
  };
  for (const auto& c : cases) {
    const auto image = load_image_file(c.path);
    ASSERT_FALSE(image) << c.path;
    EXPECT_TRUE(image.error().is<VORNOCRError::ImageLoad>()) << c.path;
    EXPECT_EQ(image.error().message(), "image load");
    ASSERT_NE(image.error().source(), nullptr);
    if (c.cause != nullptr) {
      EXPECT_EQ(image.error().source()->message(), c.cause);
    }
  }
}

}  // namespace
}  // namespace vorn_ocr::pipeline::vornocr
