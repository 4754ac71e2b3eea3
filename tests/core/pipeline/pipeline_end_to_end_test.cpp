// A rendered frame through the whole run with the real models in resources/ and a loopback
// translation service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/test_data.hpp"
#include "core/pipeline/pipeline.hpp"
#include "core/runtime/runtime.hpp"
#include "core/support/env_guard.hpp"
#include "core/support/fake_translation_service.hpp"

namespace ulmaren_lib::core::pipeline {
namespace {

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

TEST(PipelineEndToEnd, RenderedFrameBecomesTranslatedGroups) {
  core_test::EnvGuard environment;
  environment.unset("DISABLE_TRANSLATION");
  core_test::FakeTranslationService service(environment);

  // Two lines far apart vertically: two groups.
  const std::vector<test_support::TextLine> lines = {{"Open settings", 20, 50, 30}, {"Save 2024", 20, 200, 30}};
  const auto rendered = test_support::render_text(480, 240, lines);
  const CapturedFrame frame{test_support::to_rgba(rendered.image), rendered.image.width(), rendered.image.height()};

  Pipeline pipeline(test_support::resources_dir());
  runtime::Runtime runtime;
  const RunSettings settings{.target_language = "de", .source_language = "en", .provider = "openai",
                             .context = "", .auth_token = "token", .subtitle_mode = false};
  const auto groups = runtime.block_on(pipeline.run(frame, settings, {}, nullptr));
  ASSERT_TRUE(groups) << groups.error().chain_text();
  ASSERT_EQ(groups->size(), 2u);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    const auto& ink = rendered.ink[i];
    const auto group = std::ranges::find_if(*groups, [&](const TranslationGroup& g) {
      const int cy = g.y + g.h / 2;
      return cy >= ink.y0 && cy <= ink.y1;
    });
    ASSERT_NE(group, groups->end());
    // The recognition model drops spaces between Latin words; the service answers "<target>:<text>".
    EXPECT_EQ(without_spaces(group->text), without_spaces(lines[i].text));
    ASSERT_TRUE(group->translated_text);
    EXPECT_EQ(*group->translated_text, "de:" + group->text);
    EXPECT_LE(group->x, ink.x0 + 3);
    EXPECT_GE(group->x + group->w, ink.x1 - 3);
  }
  EXPECT_EQ(service.batches().size(), 1u);  // both texts in one request

  // The same frame again is answered from the result cache: no second request.
  const auto again = runtime.block_on(pipeline.run(frame, settings, {}, nullptr));
  ASSERT_TRUE(again);
  EXPECT_EQ(serialize_translation_groups(*again), serialize_translation_groups(*groups));
  EXPECT_EQ(service.batches().size(), 1u);
}

}  // namespace
}  // namespace ulmaren_lib::core::pipeline
