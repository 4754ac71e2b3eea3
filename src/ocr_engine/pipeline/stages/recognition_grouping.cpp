/*
 * Sorts indexed crops into named groups that can each be recognised as one batch. Exact grouping
 * puts crops of identical size together; bucketing scales each crop into the first bucket whose
 * ratio range holds it, and uses exact groups for the rest where the configuration allows. If
 * bucketing fails, the whole list is grouped exactly instead. Each crop keeps its slot index
 * throughout, which is how a text finds its way back to its box.
 */
#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"

#include <map>

#include "base/format.hpp"
#include "base/log.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

constexpr const char* kTarget = "vorn_ocr::pipeline::stages::recognition::recognition_grouping";

std::string exact_group_name(std::uint32_t height, std::uint32_t width) {
  return base::format("exact_{}x{}", height, width);
}

}  // namespace

GroupedCrops ExactDimensionGrouping::group(std::vector<IndexedCrop> crops) const {
  GroupedCrops result;
  for (IndexedCrop& crop : crops) {
    const base::RgbImage& image = crop.second;
    // The name is built from the image before push_back moves the crop away; a crop 48 high and
    // 320 wide goes to "exact_48x320".
    result.groups[exact_group_name(image.height(), image.width())].push_back(std::move(crop));
  }
  LOG_DEBUG(kTarget, base::format("Using exact dimension grouping with {} groups", result.groups.size()));
  return result;
}

// The settings are worked out once per bucket name here, and the const methods only read them
// afterwards.
AspectRatioBucketing::AspectRatioBucketing(AspectRatioBucketingConfig config) : config_(std::move(config)) {
  for (const AspectRatioBucket& bucket : config_.buckets) {
    // Buckets of one name share an entry: the last one's settings.
    resize_cache_[bucket.name] = processors::BucketResizeSettings{
        config_.padding_color, bucket.target_dims[1], bucket.target_dims[0], utils::ResizeFilter::Triangle};
  }
}

base::RgbImage AspectRatioBucketing::resize_into_bucket(const base::RgbImage& image,
                                                        const AspectRatioBucket& bucket) const {
  const auto it = resize_cache_.find(bucket.name);
  // Every configured bucket has its entry; a bucket from elsewhere gets its own settings.
  const processors::BucketResizeSettings settings =
      it != resize_cache_.end()
          ? it->second
          : processors::BucketResizeSettings{config_.padding_color, bucket.target_dims[1], bucket.target_dims[0],
                                             utils::ResizeFilter::Triangle};
  return processors::resize_and_pad_to_bucket(image, settings);
}

std::expected<GroupedCrops, VORNOCRError> AspectRatioBucketing::group_images(std::vector<IndexedCrop> crops) const {
  GroupedCrops result;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<IndexedCrop>> exact;
  for (IndexedCrop& crop : crops) {
    const base::RgbImage& image = crop.second;
    const float ratio = static_cast<float>(image.width()) / static_cast<float>(image.height());
    const AspectRatioBucket* fit = nullptr;
    for (const AspectRatioBucket& bucket : config_.buckets) {
      // The range is half open, so when one bucket ends at 4.0 and the next starts there, a ratio
      // of 4.0 belongs to the second. Where ranges overlap, the earlier bucket wins. A crop of
      // height 0 gives infinity or NaN and fits no bucket.
      if (bucket.min_ratio <= ratio && ratio < bucket.max_ratio) {
        fit = &bucket;
        break;
      }
    }
    if (fit == nullptr) {
      if (!config_.fallback_to_exact) {
        // One crop without a bucket gives up the whole grouping, including the groups built so
        // far; group() then starts again from its own copy.
        return std::unexpected(VORNOCRError::config_error(
            base::format("No bucket found for aspect ratio {:.2} and fallback disabled", ratio)));
      }
      exact[{image.height(), image.width()}].push_back(std::move(crop));
      continue;
    }
    base::RgbImage scaled = resize_into_bucket(image, *fit);
    std::vector<IndexedCrop>& group = result.groups[fit->name];
    // A limit of 0 means no limit. With a limit of 2 and the fallback on, the third crop goes to
    // an exact group, unscaled, because crop still holds the original image.
    const bool full = config_.max_images_per_bucket != 0 && group.size() >= config_.max_images_per_bucket;
    if (full && config_.fallback_to_exact) {
      exact[{image.height(), image.width()}].push_back(std::move(crop));
    } else {
      group.emplace_back(crop.first, std::move(scaled));
    }
  }
  // Exact groups are collected under their size and merged only after all crops are placed, so a
  // bucket with a clashing name is complete when its regions are reported.
  for (auto& [size, members] : exact) {
    std::vector<IndexedCrop>& slot = result.groups[exact_group_name(size.first, size.second)];
    // A bucket named like an exact group is replaced by it; its regions are reported, not lost.
    for (const IndexedCrop& replaced : slot) result.dropped_regions.push_back(replaced.first);
    slot = std::move(members);
  }
  return result;
}

GroupedCrops AspectRatioBucketing::group(std::vector<IndexedCrop> crops) const {
  // The unscaled crops are kept for the fallback.
  auto grouped = group_images(crops);
  if (grouped) {
    LOG_DEBUG(kTarget, base::format("Using aspect ratio bucketing with {} groups", grouped->groups.size()));
    return std::move(*grouped);
  }
  LOG_WARN(kTarget,
           base::format("Aspect ratio bucketing failed, falling back to exact grouping: {}", grouped.error().message()));
  return ExactDimensionGrouping{}.group(std::move(crops));
}

std::unique_ptr<GroupingStrategy> recognition_grouping_strategy(
    const std::optional<AspectRatioBucketingConfig>& config) {
  if (config) return std::make_unique<AspectRatioBucketing>(*config);
  return std::make_unique<ExactDimensionGrouping>();
}

std::vector<IndexedCrop> collect_indexed_crops(const std::vector<std::optional<base::RgbImage>>& crops) {
  std::vector<IndexedCrop> out;
  out.reserve(crops.size());
  for (std::size_t i = 0; i < crops.size(); ++i) {
    // The index is the position in the full list, not among the crops present: with slot 1 empty,
    // slots 0 and 2 keep the indices 0 and 2.
    if (crops[i]) out.emplace_back(i, *crops[i]);
  }
  return out;
}

}  // namespace vorn_ocr::pipeline::stages
