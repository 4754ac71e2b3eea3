#pragma once
// Sorting the crops of one image into named groups of equally sized images, one recogniser run each.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/processors/aspect_ratio_bucketing.hpp"

namespace vorn_ocr::pipeline::stages {

// A crop with the slot (text region) it came from.
using IndexedCrop = std::pair<std::size_t, base::RgbImage>;

// Group name to the group's crops. Iteration order is unspecified; nothing may depend on it.
using CropGroups = std::unordered_map<std::string, std::vector<IndexedCrop>>;

struct GroupedCrops {
  CropGroups groups;
  // Regions whose crops ended up in no group (a group replaced by another of the same name); the
  // stage reports them as failed instead of losing them silently.
  std::vector<std::size_t> dropped_regions;
};

class GroupingStrategy {
 public:
  virtual ~GroupingStrategy() = default;
  // Never fails.
  [[nodiscard]] virtual GroupedCrops group(std::vector<IndexedCrop> crops) const = 0;
};

// Groups by exact size under "exact_{height}x{width}"; within a group the input order is kept.
class ExactDimensionGrouping final : public GroupingStrategy {
 public:
  [[nodiscard]] GroupedCrops group(std::vector<IndexedCrop> crops) const override;
};

// Scales crops into the configured buckets by their width/height ratio; falls back to exact grouping
// of all crops when a crop fits no bucket and the fallback is off.
class AspectRatioBucketing final : public GroupingStrategy {
 public:
  explicit AspectRatioBucketing(AspectRatioBucketingConfig config);

  [[nodiscard]] GroupedCrops group(std::vector<IndexedCrop> crops) const override;
  [[nodiscard]] std::expected<GroupedCrops, VORNOCRError> group_images(std::vector<IndexedCrop> crops) const;
  [[nodiscard]] base::RgbImage resize_into_bucket(const base::RgbImage& image, const AspectRatioBucket& bucket) const;

  [[nodiscard]] const AspectRatioBucketingConfig& config() const noexcept { return config_; }
  [[nodiscard]] const std::unordered_map<std::string, processors::BucketResizeSettings>& resize_cache() const noexcept {
    return resize_cache_;
  }

 private:
  AspectRatioBucketingConfig config_;
  std::unordered_map<std::string, processors::BucketResizeSettings> resize_cache_;
};

[[nodiscard]] std::unique_ptr<GroupingStrategy> recognition_grouping_strategy(
    const std::optional<AspectRatioBucketingConfig>& config);

// The non-empty slots, in slot order, each with a copy of its image.
[[nodiscard]] std::vector<IndexedCrop> collect_indexed_crops(const std::vector<std::optional<base::RgbImage>>& crops);

}  // namespace vorn_ocr::pipeline::stages
