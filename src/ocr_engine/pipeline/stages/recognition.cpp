#include "ocr_engine/pipeline/stages/recognition.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <exception>
#include <string>

#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"
#include "ocr_engine/processors/spacing.hpp"
#include "ocr_engine/pipeline/stages/recognition_orientation.hpp"
#include "ocr_engine/pipeline/stages/recognition_wide_lines.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

constexpr const char* kTarget = "vorn_ocr::pipeline::stages::recognition";

const predictors::SharedString& empty_text() {
  static const predictors::SharedString empty = std::make_shared<const std::string>();
  return empty;
}

OcrResult<TextRecResult> run_recognizer(const TextRecognizer& recognizer, std::vector<base::RgbImage> images) {
  try {
    return recognizer.predict(std::move(images));
  } catch (const std::exception& e) {
    // A recogniser must not throw; should one do so, only its group fails.
    return std::unexpected(VORNOCRError::inference("crnn", "text recognition", e.what()));
  }
}


struct GroupOutcome {
  std::vector<RegionRecognition> records;
  std::size_t failed = 0;
};

// One recogniser run over the crops of one group.
GroupOutcome recognize_group(const std::string& name, std::vector<IndexedCrop> members, const LineAngles& line_angles,
                             const TextRecognizer& recognizer, const RecognitionStageConfig& config) {
  GroupOutcome outcome;
  std::vector<std::size_t> indices;
  std::vector<base::RgbImage> images;
  indices.reserve(members.size());
  images.reserve(members.size());
  for (auto& [index, image] : members) {
    indices.push_back(index);
    images.push_back(std::move(image));
  }

  const std::size_t turned =
      apply_text_line_orientation_corrections(config.use_textline_orientation, images, indices, line_angles);
  if (turned > 0) {
    LOG_DEBUG(kTarget, base::format("Applied {} orientation corrections in group '{}'", turned, name));
  }

  const std::size_t count = images.size();
  LOG_DEBUG(kTarget, base::format("Processing recognition group '{}' with {} images", name, count));
  auto recognized = run_recognizer(recognizer, std::move(images));
  if (recognized) {
    const std::size_t usable = std::min({indices.size(), recognized->texts.size(), recognized->scores.size()});
    for (std::size_t i = 0; i < usable; ++i) {
      outcome.records.push_back(RegionRecognition{recognized->texts[i], indices[i], recognized->scores[i]});
    }
    if (usable < count) {
      // A short result would otherwise leave regions empty while the stage reports success.
      const std::vector<std::size_t> missing(indices.begin() + static_cast<std::ptrdiff_t>(usable), indices.end());
      LOG_WARN(kTarget, base::format("Text recognition returned {} results for batch '{}' of {} images "
                                     "(unrecognised indices: {:?})",
                                     usable, name, count, missing));
      outcome.failed += count - usable;
    }
  } else {
    const std::string message = base::format("{} batch '{}' failed: {} (affected indices: {:?})",
                                             "text recognition", name, recognized.error().message(), indices);
    LOG_WARN(kTarget, base::format("Text recognition failed for batch '{}' of {} images (indices: {:?}): {}", name,
                                   count, indices, message));
    for (const std::size_t index : indices) outcome.records.push_back(RegionRecognition{empty_text(), index, 0.0f});
    outcome.failed += count;
  }
  return outcome;
}

// Runs `run_group` for every group, `workers` at a time, on the process's data-parallel pool: the
// calling thread and at most `workers` - 1 of the pool's threads each take the next group, widest
// first. Should the pool not take the work (out of memory), the calling thread runs what is left.
template <class Groups, class RunGroup>
void run_groups_concurrently(const Groups& groups, std::size_t workers, const RunGroup& run_group) {
  std::vector<std::size_t> order(groups.size());
  std::vector<std::size_t> width(groups.size(), 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    order[g] = g;
    for (const IndexedCrop& crop : *groups[g].second) width[g] += crop.second.width();
  }
  std::ranges::stable_sort(order, std::greater<>{}, [&](std::size_t g) { return width[g]; });
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1)) run_group(order[k]);
  };
  try {
    oneapi::tbb::task_arena arena(static_cast<int>(workers));
    arena.execute([&] {
      oneapi::tbb::task_group helpers;
      for (std::size_t w = 1; w < workers; ++w) helpers.run(worker);
      worker();
      helpers.wait();
    });
  } catch (...) {
    worker();
  }
}

}  // namespace

StageResult<RecognitionStageResult> RecognitionStage::process(const Crops& crops, const LineAngles& line_angles,
                                                              const TextRecognizer& recognizer,
                                                              const RecognitionStageConfig& config) const {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = crops.size();
  RecognitionStageResult result;

  if (n > 0) {
    std::vector<RegionRecognition> records;
    const auto strategy = recognition_grouping_strategy(config.aspect_ratio_bucketing);
    // Rotated text lines keep their one crop: their pieces would come out in the wrong order.
    PiecedCrops pieced = config.use_textline_orientation
                             ? PiecedCrops{collect_indexed_crops(crops), {}, n}
                             : split_wide_crops(collect_indexed_crops(crops), n, recognizer);
    GroupedCrops grouped = strategy->group(std::move(pieced.crops));

    if (!grouped.dropped_regions.empty()) {
      // Crops whose group was replaced by a group of the same name would silently get no text.
      LOG_WARN(kTarget, base::format("{} crops lost to a colliding group name are not recognised (indices: {:?})",
                                     grouped.dropped_regions.size(), grouped.dropped_regions));
      result.failed_recognitions += grouped.dropped_regions.size();
    }

    std::vector<std::pair<const std::string*, std::vector<IndexedCrop>*>> groups;
    groups.reserve(grouped.groups.size());
    for (auto& [name, members] : grouped.groups) groups.emplace_back(&name, &members);
    std::vector<GroupOutcome> outcomes(groups.size());
    const auto run_group = [&](std::size_t g) {
      outcomes[g] = recognize_group(*groups[g].first, std::move(*groups[g].second), line_angles, recognizer, config);
    };

    // As many groups at once as the recogniser can run without waiting; one at a time with one session.
    const std::size_t workers = std::min(recognizer.concurrent_runs(), groups.size());
    if (workers > 1) {
      run_groups_concurrently(groups, workers, run_group);
    } else {
      for (std::size_t g = 0; g < groups.size(); ++g) run_group(g);
    }
    for (GroupOutcome& outcome : outcomes) {
      records.insert(records.end(), std::make_move_iterator(outcome.records.begin()),
                     std::make_move_iterator(outcome.records.end()));
      result.failed_recognitions += outcome.failed;
    }

    std::ranges::stable_sort(records, {}, &RegionRecognition::region_index);
    result.texts.assign(pieced.slot_count, empty_text());
    result.scores.assign(pieced.slot_count, 0.0f);
    for (RegionRecognition& record : records) {
      if (record.region_index >= pieced.slot_count) continue;
      result.texts[record.region_index] = record.text ? std::move(record.text) : empty_text();
      result.scores[record.region_index] = record.score;
    }
    join_wide_lines(pieced, n, result.texts, result.scores);
    // Only the whole line shows whether it is in a script without spaces: a piece of a Chinese line
    // may hold none of its characters ("15G。").
    for (predictors::SharedString& text : result.texts) {
      if (!text || text->empty()) continue;
      std::string latin = processors::latin_punctuation(*text);
      if (latin != *text) text = std::make_shared<const std::string>(std::move(latin));
    }
  }

  StageMetrics metrics(n - std::min(n, result.failed_recognitions), result.failed_recognitions);
  metrics.processing_time = std::chrono::steady_clock::now() - start;
  metrics.set_info("stage", "recognition");
  metrics.set_info("text_regions", base::format("{}", n));
  metrics.set_info("grouping_strategy",
                   config.aspect_ratio_bucketing ? "aspect_ratio_bucketing" : "exact_dimensions");
  return {std::move(result), std::move(metrics)};
}

}  // namespace vorn_ocr::pipeline::stages
