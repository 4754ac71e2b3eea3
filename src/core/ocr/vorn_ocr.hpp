#pragma once
// The one place where the text pipeline meets the OCR engine: picks the models for the source
// language, keeps one built engine per model choice and frame shape, converts the captured RGBA frame
// to RGB, runs the engine once and turns its text regions into integer boxes.
//
// The engine is reached through a small seam (`OcrEngine`, `OcrEngineFactory`) so that the adapter can
// be tested without models; the production factory is a thin layer over the engine's builder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/rgb_image.hpp"
#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/ocr/idle_release.hpp"

namespace ulmaren_lib::core::ocr::vorn_ocr {

inline constexpr std::string_view kLogTarget = "ulmaren_lib::core::ocr::vorn_ocr";

// One recognised text line in frame pixels (origin at the frame's top-left corner, y downwards).
struct OcrBox {
  std::string text;   // exactly as the engine returned it; may be empty
  std::int32_t x = 0;  // floor of the smallest polygon x
  std::int32_t y = 0;  // floor of the smallest polygon y
  std::int32_t w = 0;  // ceiling of (largest x - smallest x)
  std::int32_t h = 0;  // ceiling of (largest y - smallest y)

  friend bool operator==(const OcrBox&, const OcrBox&) = default;
};

// Detection model, recognition model and dictionary file names, inside the models folder.
struct ModelSet {
  std::string_view det_file;
  std::string_view rec_file;
  std::string_view dict_file;

  friend bool operator==(const ModelSet&, const ModelSet&) = default;
};

// The Latin set's detection file name has no hyphen; the other two share the hyphenated one.
inline constexpr ModelSet kChineseModels{"pp-ocrv5_mobile_det.onnx", "ch_repsvtr_rec.onnx", "ppocrv5_dict.txt"};
inline constexpr ModelSet kLatinModels{"ppocrv5_mobile_det.onnx", "latin_ppocrv5_mobile_rec.onnx",
                                       "ppocrv5_latin_dict.txt"};
inline constexpr ModelSet kDefaultModels{"pp-ocrv5_mobile_det.onnx", "pp-ocrv5_mobile_rec.onnx", "ppocrv5_dict.txt"};

// Codes are compared byte for byte: no case folding, trimming or splitting at "-".
[[nodiscard]] const ModelSet& model_set_for_language(std::string_view source_language) noexcept;

// Width / height in single precision strictly above 6; a frame of height 0 is never wide.
[[nodiscard]] bool is_wide_frame(std::uint32_t width, std::uint32_t height) noexcept;

// The key of a built engine. The file names always point at the constants above, so at most six keys
// (and six engines) can exist.
struct OcrEngineKey {
  std::string_view det_file;
  std::string_view rec_file;
  std::string_view dict_file;
  bool wide = false;

  friend bool operator==(const OcrEngineKey&, const OcrEngineKey&) = default;
};

struct OcrEngineKeyHash {
  [[nodiscard]] std::size_t operator()(const OcrEngineKey& key) const noexcept;
};

// ---- Engine seam ------------------------------------------------------------------------------

// Detection resize mode. `EngineDefault` leaves the builder's own choice (`Max`).
enum class DetLimitType : std::uint8_t { EngineDefault, Min };

// Everything the adapter asks of the engine's builder: the three paths (as text) and the detection
// resize settings. Every other option keeps the engine's default.
struct OcrEngineConfig {
  std::string det_path;
  std::string rec_path;
  std::string dict_path;
  DetLimitType limit_type = DetLimitType::EngineDefault;
  std::uint32_t limit_side_len = 0;
  std::uint32_t max_side_limit = 0;

  friend bool operator==(const OcrEngineConfig&, const OcrEngineConfig&) = default;
};

// Wide frames are scaled so that their short side reaches 64 (long side at most 8000); other frames
// are scaled down so that their long side is at most 1600 (hard limit 6000).
[[nodiscard]] OcrEngineConfig engine_config(std::string det_path, std::string rec_path, std::string dict_path,
                                            bool wide);

struct OcrPoint {
  float x = 0;
  float y = 0;
};

// One detected region: its polygon in input-image pixels and its text, absent when the region was not
// recognised.
struct OcrRegion {
  std::vector<OcrPoint> points;
  std::optional<std::string> text;
};

// A built engine. `predict` is called from several threads at once; implementations serialise access
// to their model sessions themselves and throw nothing.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The regions of one image in detection order, or the engine's error with its display text as the
  // message.
  [[nodiscard]] virtual AppResult<std::vector<OcrRegion>> predict(base::RgbImage image) const = 0;
  // Gives back to the system the working memory that readings keep for the next one; a reading
  // running meanwhile keeps what it holds. Failures are logged, never returned.
  virtual void release_working_memory() const {}
};

using SharedOcrEngine = std::shared_ptr<const OcrEngine>;

// Builds an engine (loads both models and the dictionary). A failure carries the engine's display
// text as the message; nothing of a failed build remains.
using OcrEngineFactory = std::function<AppResult<SharedOcrEngine>(const OcrEngineConfig&)>;

// What an engine implementation reports when it returns no result for the one image it was given.
inline constexpr std::string_view kNoResultMessage = "OCR engine returned no result for the captured image";

// ---- Engine map -------------------------------------------------------------------------------

// Built engines by key, behind one mutex that is held only for a look-up or an insertion, never while
// an engine is built or runs. Entries are added and replaced, never removed.
class OcrEngineMap {
 public:
  // The engines' working memory is given back once no reading has run for `idle_spell`.
  explicit OcrEngineMap(OcrEngineFactory factory, std::chrono::milliseconds idle_spell = IdleRelease::kDefaultSpell)
      : factory_(std::move(factory)), idle_release_(idle_spell) {}
  OcrEngineMap(const OcrEngineMap&) = delete;
  OcrEngineMap& operator=(const OcrEngineMap&) = delete;

  [[nodiscard]] SharedOcrEngine find(const OcrEngineKey& key) const;
  // Replaces an engine stored meanwhile under the same key.
  void insert(const OcrEngineKey& key, SharedOcrEngine engine);
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] const OcrEngineFactory& factory() const noexcept { return factory_; }
  [[nodiscard]] IdleRelease& idle_release() noexcept { return idle_release_; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<OcrEngineKey, SharedOcrEngine, OcrEngineKeyHash> engines_;
  const OcrEngineFactory factory_;
  IdleRelease idle_release_;
};

using SharedOcrEngineMap = std::shared_ptr<OcrEngineMap>;

// ---- Adapter ----------------------------------------------------------------------------------

// Box of one region: floor of the smallest and ceiling of the extent, saturated into 32 bits (NaN
// coordinates are ignored). Nothing for a region without text or without points.
[[nodiscard]] std::optional<OcrBox> box_from_region(const OcrRegion& region);

// The largest frame recognition accepts, in pixels: 8192 x 8192, twice an 8K screen (7680 x 4320).
// Recognition needs several buffers of the frame's size on the way (its RGB form, the engine's
// working copies), so a frame beyond this would cost gigabytes for no screen region that exists.
inline constexpr std::uint64_t kMaxFramePixels = std::uint64_t{8192} * 8192;

// Refuses a frame of more than kMaxFramePixels pixels with "captured frame too large: {w}x{h} pixels
// (at most {kMaxFramePixels})", before anything of it is copied.
[[nodiscard]] AppResult<void> check_frame_size(const CapturedFrame& frame);

// RGB bytes of the first width * height pixels of an RGBA frame, converted in the frame's own buffer
// (nothing is allocated). Fails on an empty or too large frame, or a buffer shorter than
// width * height * 4 bytes.
[[nodiscard]] AppResult<base::RgbImage> rgb_from_frame(CapturedFrame&& frame);

// Recognises the text lines of one frame with the models chosen for `source_language`, building the
// engine on first use of its key. Blocks for the whole recognition; run it off the async workers.
// Takes the frame, whose buffer becomes the engine's RGB image. The engine's working memory is given
// back after an idle spell without readings (the map's `IdleRelease`): a run of readings keeps it, a
// program that waits between readings does not hold a large frame's.
[[nodiscard]] AppResult<std::vector<OcrBox>> recognize_text(CapturedFrame frame,
                                                            std::string_view source_language,
                                                            const std::filesystem::path& models_dir,
                                                            OcrEngineMap& engines);

}  // namespace ulmaren_lib::core::ocr::vorn_ocr
