// Cost of a pipeline-cache look-up for a full-HD capture: one BLAKE3 pass over the RGBA pixels plus
// building the key and the map look-up. Goal: at least 2 GB/s on one core, so that a repeated frame
// costs a few milliseconds. Read the "bytes_per_second" column.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/captured_frame.hpp"
#include "core/pipeline/cache.hpp"
#include "core/translation_groups.hpp"

namespace {

using ulmaren_lib::core::CapturedFrame;
using ulmaren_lib::core::translation_groups::TranslationGroup;
using ulmaren_lib::core::pipeline::PipelineCache;

constexpr const char* kSettingsKey = "en::general::openai::::false";

// The seed is fixed, so each benchmark gets the same pixels and their figures can be compared.
CapturedFrame full_hd_frame() {
  CapturedFrame frame{{}, 1920, 1080};
  // Four bytes a pixel: 1920 * 1080 * 4 = 8,294,400 bytes. The size_t operand comes first so that
  // the whole product is computed in that type.
  frame.rgba.resize(std::size_t{frame.width} * frame.height * 4);
  std::uint32_t state = 0x9e3779b9u;
  for (auto& byte : frame.rgba) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined.
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly; the lowest
    // one merely alternates.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return frame;
}

std::vector<TranslationGroup> some_groups() {
  std::vector<TranslationGroup> groups(8);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i].id = i;
    groups[i].text = "a line of recognised text";
    groups[i].translated_text = "eine Zeile erkannten Textes";
    groups[i].word_indices = {i};
  }
  return groups;
}

void BM_FrameDigest(benchmark::State& state) {
  const CapturedFrame frame = full_hd_frame();
  for (auto _ : state) {
    // Without this the compiler could drop a digest that nobody reads.
    benchmark::DoNotOptimize(ulmaren_lib::core::pipeline::frame_digest(frame));
  }
  // The library divides this total by the measured time: 100 iterations count as 829,440,000
  // bytes, and 2 GB/s means about 4.1 ms a frame.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.rgba.size()));
}
BENCHMARK(BM_FrameDigest)->Unit(benchmark::kMillisecond);

void BM_CacheLookupHit(benchmark::State& state) {
  const CapturedFrame frame = full_hd_frame();
  PipelineCache cache;
  // Stored before the loop, so the insertion is not timed; the look-ups must repeat this same
  // frame and key.
  cache.insert(frame, some_groups(), kSettingsKey);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.get(frame, kSettingsKey));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.rgba.size()));
}
BENCHMARK(BM_CacheLookupHit)->Unit(benchmark::kMillisecond);

void BM_CacheLookupMiss(benchmark::State& state) {
  const CapturedFrame frame = full_hd_frame();
  // Nothing is inserted, so each look-up searches an empty cache.
  PipelineCache cache;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.get(frame, kSettingsKey));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.rgba.size()));
}
BENCHMARK(BM_CacheLookupMiss)->Unit(benchmark::kMillisecond);

}  // namespace
