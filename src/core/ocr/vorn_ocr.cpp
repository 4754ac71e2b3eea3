/*
 * Turns one captured frame into text boxes. recognize_text picks the models and the key from the
 * language and the frame's shape, converts the pixels in place, finds or builds the engine, runs
 * it and keeps the regions that yield a box. Errors travel back as AppResult through TRY, and
 * standard exceptions from the factory or the engine are turned into the same form. The engine map
 * is the state shared between calls; its lock is not held while an engine is built or runs.
 */
#include "core/ocr/vorn_ocr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"

namespace ulmaren_lib::core::ocr::vorn_ocr {

namespace {

constexpr std::array<std::string_view, 4> kChineseCodes = {"zh", "zh-CN", "zh-TW", "chinese"};

// The size must match the list: a larger one would pad it with empty entries, which an empty
// language code would then match.
constexpr std::array<std::string_view, 58> kLatinCodes = {
    "af", "sq", "az", "eu", "bs", "ca", "hr", "cs", "da", "nl", "en", "eo", "et", "fi", "fr",
    "gl", "ht", "ha", "hu", "is", "ig", "id", "ga", "it", "jv", "la", "lv", "lt", "lb", "mg",
    "ms", "mt", "mi", "no", "pl", "pt", "ro", "sm", "sn", "sk", "sl", "so", "es", "su", "sw",
    "sv", "tr", "tk", "uz", "vi", "cy", "xh", "yo", "zu", "ceb", "fil", "latin", "general"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& codes, std::string_view code) {
  return std::ranges::find(codes, code) != codes.end();
}

// A path as UTF-8 text; ill-formed sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return base::utf8::to_lossy(path.native()); }

// Only for the log line: the answer decides nothing.
bool path_exists(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::int32_t floor_to_i32(float value) noexcept { return base::saturating_cast<std::int32_t>(std::floor(value)); }
std::int32_t ceil_to_i32(float value) noexcept { return base::saturating_cast<std::int32_t>(std::ceil(value)); }

// Resolves the key's file names inside the models folder and hands the settings to the factory.
// Missing files are only logged here; the factory's own result decides whether the build failed.
AppResult<SharedOcrEngine> build_engine(const OcrEngineKey& key, const std::filesystem::path& models_dir,
                                        const OcrEngineFactory& factory) {
  const std::filesystem::path det = models_dir / key.det_file;
  const std::filesystem::path rec = models_dir / key.rec_file;
  const std::filesystem::path dict = models_dir / key.dict_file;
  OcrEngineConfig config = engine_config(path_text(det), path_text(rec), path_text(dict), key.wide);

  LOG_DEBUG(kLogTarget, "Building OCR engine (no cached engine for this key yet)",
            {base::log::field("det", config.det_path), base::log::field("rec", config.rec_path),
             base::log::field("dict", config.dict_path), base::log::field("det_exists", path_exists(det)),
             base::log::field("rec_exists", path_exists(rec)), base::log::field("dict_exists", path_exists(dict))});

  if (!factory) return app_error("no OCR engine factory configured");
  try {
    AppResult<SharedOcrEngine> engine = factory(config);
    // A success can still carry a null pointer. It is refused here because recognize_text
    // dereferences the engine, and because a null from the map means a miss.
    if (engine && *engine == nullptr) return app_error("OCR engine factory returned no engine");
    return engine;
  } catch (const std::exception& error) {
    return app_error(base::format("failed to build OCR engine: {}", error.what()));
  }
}

// Turns a standard exception from the engine into an error, so callers have one failure path to
// handle.
AppResult<std::vector<OcrRegion>> predict(const OcrEngine& engine, base::RgbImage image) {
  try {
    return engine.predict(std::move(image));
  } catch (const std::exception& error) {
    return app_error(base::format("OCR engine failed: {}", error.what()));
  }
}

}  // namespace

// The lists share no code, so the order of the checks does not matter. A code in neither, such as
// "ja" or "ZH", gets the default models.
const ModelSet& model_set_for_language(std::string_view source_language) noexcept {
  if (contains(kChineseCodes, source_language)) return kChineseModels;
  if (contains(kLatinCodes, source_language)) return kLatinModels;
  return kDefaultModels;
}

// The height is tested first to avoid dividing by zero. 1920x320 gives exactly 6 and is not wide;
// 1921x320 is.
bool is_wide_frame(std::uint32_t width, std::uint32_t height) noexcept {
  return height != 0 && static_cast<float>(width) / static_cast<float>(height) > 6.0F;
}

std::size_t OcrEngineKeyHash::operator()(const OcrEngineKey& key) const noexcept {
  // Hashes the characters, not the pointers, as the key's equality compares them; equal keys must
  // hash alike.
  const std::hash<std::string_view> hash;
  std::size_t seed = hash(key.det_file);
  for (const std::size_t part : {hash(key.rec_file), hash(key.dict_file), std::size_t{key.wide}}) {
    // The shifts of the running seed make the order of the parts count, so the same names in other
    // positions usually hash differently.
    seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

OcrEngineConfig engine_config(std::string det_path, std::string rec_path, std::string dict_path, bool wide) {
  OcrEngineConfig config;
  config.det_path = std::move(det_path);
  config.rec_path = std::move(rec_path);
  config.dict_path = std::move(dict_path);
  // A long, thin strip limited by its long side would lose the height of its text, so the short
  // side is the one set here. A 3000x32 strip doubles to 6000x64, still within 8000.
  if (wide) {
    config.limit_type = DetLimitType::Min;
    config.limit_side_len = 64;
    config.max_side_limit = 8000;
  } else {
    config.limit_type = DetLimitType::EngineDefault;
    config.limit_side_len = 1600;
    config.max_side_limit = 6000;
  }
  return config;
}

// Returns a shared pointer of its own, so the engine stays alive for the caller even if another
// thread replaces the entry. Null means no engine is stored for this key.
SharedOcrEngine OcrEngineMap::find(const OcrEngineKey& key) const {
  const std::scoped_lock lock(mutex_);
  const auto found = engines_.find(key);
  return found == engines_.end() ? nullptr : found->second;
}

void OcrEngineMap::insert(const OcrEngineKey& key, SharedOcrEngine engine) {
  // Declared before the lock, so it is destroyed after it: if this was the last reference, tearing
  // down the old engine does not hold up other look-ups.
  SharedOcrEngine replaced;  // released after the unlock
  const std::scoped_lock lock(mutex_);
  replaced = std::exchange(engines_[key], std::move(engine));
}

std::size_t OcrEngineMap::size() const {
  const std::scoped_lock lock(mutex_);
  return engines_.size();
}

std::optional<OcrBox> box_from_region(const OcrRegion& region) {
  if (!region.text || region.points.empty()) return std::nullopt;
  // The extremes start at opposite ends of the range, so the first ordinary coordinate replaces
  // both the smallest and the largest.
  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_x = -std::numeric_limits<float>::max();
  float max_y = -std::numeric_limits<float>::max();
  // Comparisons with NaN are false, so NaN coordinates leave the extremes untouched.
  for (const OcrPoint& point : region.points) {
    if (point.x < min_x) min_x = point.x;
    if (point.x > max_x) max_x = point.x;
    if (point.y < min_y) min_y = point.y;
    if (point.y > max_y) max_y = point.y;
  }
  // The size comes from the unrounded extent, not from the rounded corners: x from 10.6 to 20.4
  // gives x = 10 and w = ceil(9.8) = 10.
  return OcrBox{.text = *region.text, .x = floor_to_i32(min_x), .y = floor_to_i32(min_y),
                .w = ceil_to_i32(max_x - min_x), .h = ceil_to_i32(max_y - min_y)};
}

AppResult<void> check_frame_size(const CapturedFrame& frame) {
  // Widened before multiplying: in 32 bits, 65536x65536 would wrap to 0 and pass the check.
  const std::uint64_t pixels = std::uint64_t{frame.width} * frame.height;
  if (pixels > kMaxFramePixels) {
    return app_error(base::format("captured frame too large: {}x{} pixels (at most {})", frame.width, frame.height,
                                  kMaxFramePixels));
  }
  return {};
}

namespace {

// The frame's pixel count when it is neither empty, too large, nor short of bytes.
AppResult<std::size_t> checked_pixels(const CapturedFrame& frame) {
  if (frame.width == 0 || frame.height == 0) {
    return app_error(base::format("captured frame is empty ({}x{})", frame.width, frame.height));
  }
  // Runs before the byte count is worked out, so an oversized frame is reported as too large even
  // when its buffer is short as well.
  TRY(check_frame_size(frame));
  const std::optional<std::size_t> rgba_size = base::checked_buffer_size(frame.width, frame.height, 4);
  // A longer buffer is accepted; the bytes beyond width * height * 4 are ignored.
  if (!rgba_size || frame.rgba.size() < *rgba_size) {
    return app_error(base::format("captured frame buffer too short: {} bytes for {}x{} pixels", frame.rgba.size(),
                                  frame.width, frame.height));
  }
  return *rgba_size / 4;
}

// Drops the alpha byte of each pixel. `target` may be `source` itself: pixel i is written at 3i, never
// past the 4i where it is read, and after everything before 4i has been read.
void rgba_to_rgb(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels) noexcept {
  for (std::size_t i = 0; i < pixels; ++i, source += 4, target += 3) {
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
  }
}

}  // namespace

AppResult<base::RgbImage> rgb_from_frame(CapturedFrame&& frame) {
  // Checked before the buffer is moved out, so a refused frame keeps its bytes. From here on the
  // loop may rely on four readable bytes for each pixel.
  const std::size_t pixels = TRY(checked_pixels(frame));
  std::vector<std::uint8_t> rgb = std::move(frame.rgba);
  rgba_to_rgb(rgb.data(), rgb.data(), pixels);
  // Cuts off the stale tail that the in-place conversion leaves, along with any surplus input: 100
  // pixels go from 400 bytes to 300.
  rgb.resize(pixels * 3);  // shrinking keeps the buffer
  std::optional<base::RgbImage> image = base::RgbImage::from_raw(frame.width, frame.height, std::move(rgb));
  if (!image) return app_error("failed to build RGB image from captured buffer");
  return std::move(*image);
}

AppResult<std::vector<OcrBox>> recognize_text(CapturedFrame frame, std::string_view source_language,
                                              const std::filesystem::path& models_dir, OcrEngineMap& engines) {
  const ModelSet& models = model_set_for_language(source_language);
  // The shape must be read before the frame is moved away below. The views in the key stay valid
  // for as long as the map holds it, because they point at string literals.
  const OcrEngineKey key{.det_file = models.det_file, .rec_file = models.rec_file, .dict_file = models.dict_file,
                         .wide = is_wide_frame(frame.width, frame.height)};

  // A bad frame is refused before an engine is built for it.
  base::RgbImage image = TRY(rgb_from_frame(std::move(frame)));

  SharedOcrEngine engine = engines.find(key);
  if (!engine) {
    // Built without the lock: two calls missing on the same key both build, the later insertion wins,
    // and each goes on with its own engine.
    engine = TRY(build_engine(key, models_dir, engines.factory()));
    engines.insert(key, engine);
  }

  // Held until the function returns, also when predict fails, so the idle release counts this
  // reading as running the whole time. It begins after the engine is known, since the release
  // needs to be told which one is used.
  const IdleRelease::Reading reading = engines.idle_release().begin(engine);
  const std::vector<OcrRegion> regions = TRY(predict(*engine, std::move(image)));

  std::vector<OcrBox> boxes;
  boxes.reserve(regions.size());
  // Boxes keep the engine's order. Regions without text or points are skipped, so there may be
  // fewer boxes than regions, and a frame without text gives an empty list, not an error.
  for (const OcrRegion& region : regions) {
    if (std::optional<OcrBox> box = box_from_region(region)) boxes.push_back(std::move(*box));
  }
  return boxes;
}

}  // namespace ulmaren_lib::core::ocr::vorn_ocr
