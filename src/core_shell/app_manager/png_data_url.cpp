#include "core_shell/app_manager/png_data_url.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "base/format.hpp"
#include "base/rgb_image.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

using core::AppResult;

// Rows per independently deflated strip: large enough that the lost matches across strip borders do
// not matter, small enough that a 1080-row frame spreads over the cores.
constexpr std::uint32_t kStripRows = 64;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.insert(out.end(), {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4));
  // crc32 takes at most 4 GiB per call; chunks are far smaller, but go in slices all the same.
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t slice = std::min<std::size_t>(data.size() - at, 1u << 30);
    crc = crc32(crc, data.data() + at, static_cast<uInt>(slice));
    at += slice;
  }
  put_u32(out, static_cast<std::uint32_t>(crc));
}

struct Strip {
  std::vector<std::uint8_t> deflated;
  uLong adler = 1;
  std::size_t raw_size = 0;
  std::optional<std::string> error;
};

// Filters rows [first, first + count) and deflates them as raw deflate data; the last strip ends the
// stream, every other one ends on a byte boundary with a full flush so that the strips join.
void deflate_strip(const core::CapturedFrame& frame, std::uint32_t first, std::uint32_t count, bool last,
                   Strip& strip) {
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  std::vector<std::uint8_t> raw(count * (row_bytes + 1));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t row = first + i;
    const std::uint8_t* pixels = frame.rgba.data() + row * row_bytes;
    std::uint8_t* out = raw.data() + i * (row_bytes + 1);
    if (row == 0) {
      out[0] = kFilterNone;
      std::memcpy(out + 1, pixels, row_bytes);
    } else {
      out[0] = kFilterUp;
      const std::uint8_t* above = pixels - row_bytes;
      for (std::size_t b = 0; b < row_bytes; ++b) out[1 + b] = static_cast<std::uint8_t>(pixels[b] - above[b]);
    }
  }
  strip.raw_size = raw.size();
  strip.adler = adler32(1L, raw.data(), static_cast<uInt>(raw.size()));

  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
    strip.error = "deflateInit2 failed";
    return;
  }
  strip.deflated.resize(deflateBound(&stream, static_cast<uLong>(raw.size())) + 16);
  stream.next_in = raw.data();
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = strip.deflated.data();
  stream.avail_out = static_cast<uInt>(strip.deflated.size());
  const int status = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
  if ((last && status != Z_STREAM_END) || (!last && status != Z_OK) || stream.avail_in != 0) {
    strip.error = base::format("deflate failed ({})", status);
  }
  strip.deflated.resize(stream.total_out);
  deflateEnd(&stream);
}

AppResult<std::vector<std::uint8_t>> encode_checked(const core::CapturedFrame& frame) {
  // PNG sizes are at most 2^31 - 1; one strip's raw bytes must fit zlib's 32-bit counters.
  constexpr std::uint32_t kMaxSide = 0x7fffffffu;
  if (frame.width == 0 || frame.height == 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
    return core::app_error(base::format("invalid image dimensions {}x{}", frame.width, frame.height));
  }
  const std::optional<std::size_t> size = base::checked_buffer_size(frame.width, frame.height, 4);
  if (!size || frame.rgba.size() != *size) {
    return core::app_error(base::format("image buffer of {} bytes does not hold {}x{} RGBA pixels",
                                        frame.rgba.size(), frame.width, frame.height));
  }
  if ((std::size_t{frame.width} * 4 + 1) * kStripRows > 0xffffffffu) {
    return core::app_error(base::format("image width {} too large to encode", frame.width));
  }

  const std::uint32_t strips = (frame.height + kStripRows - 1) / kStripRows;
  std::vector<Strip> parts(strips);
  tbb::parallel_for(std::uint32_t{0}, strips, [&](std::uint32_t i) {
    const std::uint32_t first = i * kStripRows;
    deflate_strip(frame, first, std::min(kStripRows, frame.height - first), i + 1 == strips, parts[i]);
  });

  std::vector<std::uint8_t> idat{0x78, 0x01};  // zlib header: deflate, 32 KiB window, fastest level
  uLong adler = 1;
  std::size_t total = 0;
  for (const Strip& part : parts) {
    if (part.error) return core::app_error(*part.error);
    total += part.deflated.size();
  }
  idat.reserve(total + 6);
  for (const Strip& part : parts) {
    idat.insert(idat.end(), part.deflated.begin(), part.deflated.end());
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.raw_size));
  }
  put_u32(idat, static_cast<std::uint32_t>(adler));

  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> png(kSignature.begin(), kSignature.end());
  png.reserve(idat.size() + 64);
  std::vector<std::uint8_t> header;
  put_u32(header, frame.width);
  put_u32(header, frame.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA, deflate, filters, no interlace
  put_chunk(png, "IHDR", header);
  // One IDAT chunk as long as it fits a chunk's length field.
  constexpr std::size_t kMaxChunk = 0x7fffffffu;
  for (std::size_t at = 0; at < idat.size(); at += kMaxChunk) {
    put_chunk(png, "IDAT", std::span(idat).subspan(at, std::min(kMaxChunk, idat.size() - at)));
  }
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace

AppResult<std::vector<std::uint8_t>> encode_png(const core::CapturedFrame& frame) {
  try {
    return encode_checked(frame);
  } catch (const std::exception& error) {  // allocation of the buffers
    return core::app_error(base::format("PNG encoding failed: {}", error.what()));
  }
}

namespace {

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes exactly base64_size(bytes.size()) characters at `o`.
void base64_write(std::span<const std::uint8_t> bytes, char* o) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest != 0) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(base64_size(bytes.size()), '\0');
  base64_write(bytes, out.data());
  return out;
}

AppResult<std::string> png_data_url(const core::CapturedFrame& frame) {
  auto png = encode_png(frame);
  if (!png) {
    return std::unexpected(
        std::move(png).error().context("writing image as PNG").context("converting captured image to base64"));
  }
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  try {
    std::string url(kPrefix.size() + base64_size(png->size()), '\0');
    std::memcpy(url.data(), kPrefix.data(), kPrefix.size());
    base64_write(*png, url.data() + kPrefix.size());
    return url;
  } catch (const std::exception& error) {
    return std::unexpected(core::AppError(base::format("Base64 encoding failed: {}", error.what()))
                               .context("converting captured image to base64"));
  }
}

}  // namespace ulmaren_lib::core_shell::app_manager
