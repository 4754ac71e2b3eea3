// The pipeline with ordinary programs in place of Apertium's: cat, and sed reading NUL-ended lines
// unbuffered, answer each NUL-ended text at once, which is all the flushing protocol needs.
#include <gtest/gtest.h>

#include "translation_service/apertium_pipeline.hpp"

namespace {

using namespace ulmaren_lib::translation_service::apertium;
using namespace std::chrono_literals;

TEST(ApertiumPipeline, TextsGoThroughTheChainInOrderAndTheChainStaysUp) {
  // With -z sed takes each NUL-ended text as one line, and \U& turns the whole match into
  // capitals. Capitals in the answer therefore prove that the text got past cat to the second
  // program.
  Pipeline pipeline({{"cat"}, {"sed", "-u", "-z", "s/.*/\\U&/"}});
  // The empty text in the middle must get an empty answer of its own, or "TWO" would move to the
  // wrong place.
  const auto first = pipeline.run({"one", "", "two"}, 10s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (std::vector<std::string>{"ONE", "", "TWO"}));
  const auto pids = pipeline.processes();
  const auto second = pipeline.run({"three"}, 10s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, std::vector<std::string>{"THREE"});
  EXPECT_EQ(pipeline.processes(), pids) << "a second run started the programs again";
}

TEST(ApertiumPipeline, ABatchLargerThanThePipesHoldIsWrittenWhileItIsRead) {
  Pipeline pipeline({{"cat"}});
  // 64 texts of 64 KiB are about 4 MiB, far more than a pipe holds. Writing everything before
  // reading would leave both sides blocked. The short text at 17 shows up any mix-up in the order.
  std::vector<std::string> texts(64, std::string(64 * 1024, 'x'));
  texts[17] = "seventeen";
  const auto out = pipeline.run(texts, 30s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, texts);
}

TEST(ApertiumPipeline, AChainThatEndsOrStallsFailsAndStartsAgainForTheNextRun) {
  struct Case {
    const char* name;
    std::vector<Command> commands;
    std::chrono::milliseconds limit;
  } const cases[] = {
      {"ends at once", {{"true"}}, 10s},
      {"never answers", {{"sleep", "30"}}, 300ms},
      {"a program that does not exist", {{"ulmaren-no-such-program"}}, 10s},
  };
  // Just the sleeping program has to use up its limit, so that one is short.
  for (const auto& c : cases) {
    Pipeline pipeline(c.commands);
    const auto out = pipeline.run({"text"}, c.limit);
    EXPECT_FALSE(out) << c.name;
    EXPECT_FALSE(pipeline.running()) << c.name;
  }
  // A failed chain is started afresh.
  Pipeline pipeline({{"cat"}});
  pipeline.stop();
  const auto out = pipeline.run({"again"}, 10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::vector<std::string>{"again"});
}

}  // namespace
