// The offline engine with Debian's Apertium pairs, as scripts/install-deps installs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "translation_service/offline_engine.hpp"

namespace {

using namespace ulmaren_lib::translation_service;

// Fits just those tests whose source texts have no star or hash of their own, since it cannot tell
// a mark from a character of the text.
bool has_no_marks(const std::string& text) {
  return text.find('*') == std::string::npos && text.find('#') == std::string::npos;
}

// The tests of this suite share one engine, so what it keeps from one translation is still there
// for the next test, whatever their order.
class OfflineEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(std::filesystem::exists("/usr/share/apertium/modes/eng-spa.mode"))
        << "Apertium's English-Spanish pair is not installed (scripts/install-deps installs it)";
    engine_ = new OfflineEngine(OfflineEngine::Options{});
  }
  static void TearDownTestSuite() {
    // If the set-up stopped at its assertion, engine_ is still null, which delete accepts.
    delete engine_;
    engine_ = nullptr;
  }
  static OfflineEngine* engine_;
};
OfflineEngine* OfflineEngineTest::engine_ = nullptr;

TEST(LanguageCodes, ProgramAndApertiumCodesMeetOnTheLanguage) {
  // Case and whatever follows '-' or '_' do not count, and three-letter codes become two-letter
  // ones where such a code exists: "EN-us" gives "en" and "cat_valencia" gives "ca", while "fil"
  // stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en"}, {"eng", "en"}, {"EN-us", "en"}, {"spa", "es"}, {"pt-BR", "pt"}, {"por", "pt"},
      {"zh-CN", "zh"}, {"eu", "eu"}, {"eus", "eu"}, {"fil", "fil"}, {"cat_valencia", "ca"},
  };
  for (const auto& [code, language] : cases) EXPECT_EQ(language_of(code), language) << code;
}

TEST_F(OfflineEngineTest, TheInstalledPairsServeTheProgramsMainDirections) {
  // Directions are written with two-letter codes and an arrow. More of them than the list names do
  // no harm; a missing one fails with its name.
  const auto directions = engine_->directions();
  for (const char* direction : {"en→es", "es→en", "en→ca", "ca→en", "en→gl", "gl→en", "es→pt", "pt→es", "fr→es",
                                "es→fr", "eu→en"})
    EXPECT_NE(std::ranges::find(directions, direction), directions.end()) << direction << " is not installed";
}

TEST_F(OfflineEngineTest, EnglishIsTranslatedToSpanishLineByLineWithoutUnknownWordMarks) {
  const std::vector<std::string> texts = {"Seven green apples", "", "Open the door slowly.", "The zorblax is here"};
  // The same texts go through twice, with the source named and with the engine left to find it.
  // The empty text gives no hint of a language, yet it must keep its place in the answer.
  for (const auto& source : {std::optional<std::string>("en"), std::optional<std::string>()}) {
    const auto out = engine_->translate(texts, "es", source);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->size(), texts.size());
    // Just this line is held to an exact wording. The third needs its noun and the fourth the
    // unknown word itself, which comes through untranslated and without its star.
    EXPECT_EQ((*out)[0], "Siete manzanas verdes");
    EXPECT_EQ((*out)[1], "");
    EXPECT_NE((*out)[2].find("puerta"), std::string::npos) << (*out)[2];
    EXPECT_NE((*out)[3].find("zorblax"), std::string::npos) << (*out)[3];
    for (const auto& line : *out) EXPECT_TRUE(has_no_marks(line)) << line;
  }
}

TEST_F(OfflineEngineTest, TheTextsCharactersOutsideWordsComeBackAsTheyWere) {
  // Most of these characters have a meaning in Apertium's stream format, so they come back just
  // when they are escaped on the way in and unescaped on the way out. The words between them may
  // change, which is why the pieces are looked for one by one.
  const auto out = engine_->translate({"Price: 5*3 = 15 [see x/y] {z} <w> ^v$ \\ @home\nsecond line"}, "es", "en");
  ASSERT_TRUE(out) << out.error().message;
  for (const char* kept : {"5*3", "15", "[", "x/y]", "{z}", "<w>", "^v$", "\\", "@", "\n"})
    EXPECT_NE(out->front().find(kept), std::string::npos) << kept << " lost in: " << out->front();
}

TEST_F(OfflineEngineTest, WithoutASourceEachTextsLanguageIsFoundAndTargetLanguageTextStaysAsItIs) {
  const std::vector<std::string> texts = {"The weather is good today", "El perro come la manzana",
                                          "La maison est grande", "A casa é grande"};
  // One call carries four languages, so the language has to be found for each text and not once
  // for the batch.
  const auto out = engine_->translate(texts, "es", std::nullopt);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)[1], texts[1]) << "Spanish text into Spanish changed";
  EXPECT_NE((*out)[0], texts[0]);
  EXPECT_NE((*out)[0].find("tiempo"), std::string::npos) << (*out)[0];
  // The French text does not contain "casa", so finding it proves a translation. The Portuguese
  // one has that word already and is therefore just checked for a change.
  EXPECT_NE((*out)[2].find("casa"), std::string::npos) << "French was not translated: " << (*out)[2];
  EXPECT_NE((*out)[3], texts[3]) << "Portuguese was not translated";

  // A source named the same as the target leaves everything as it is.
  const auto same = engine_->translate({"The door"}, "en-US", "en");
  ASSERT_TRUE(same);
  // The target "en-US" and the source "en" differ as strings, so it is their language that has to
  // be compared.
  EXPECT_EQ(same->front(), "The door");
}

// Labels and menus have no function words: their language is found by the dictionaries, and the one
// found last is tried first next time, which must not keep another language's labels from theirs.
TEST_F(OfflineEngineTest, LabelsWithoutFunctionWordsAreToldApartBatchAfterBatch) {
  struct Case {
    std::vector<std::string> texts;
    const char* expected;  // in the first text's translation
  } const cases[] = {
      {{"Open file", "Save changes", "Print preview"}, "abiert"},
      {{"Window settings", "Export image", "Full screen"}, "ventana"},
      {{"Ouvrir fichier", "Enregistrer modifications", "Imprimer"}, "fichero"},
      {{"Garden window", "Yellow bread"}, "Ventana"},
      {{"Ventana abierta", "Pan amarillo"}, "Ventana abierta"},
  };
  // The order of the rows matters, because they share one engine: English twice, then French,
  // English and Spanish. In the last three the language found last is the wrong first guess. The
  // search minds capitals, and "abiert" fits both genders of the Spanish word. The Spanish row
  // must come back unchanged.
  for (const auto& c : cases) {
    const auto out = engine_->translate(c.texts, "es", std::nullopt);
    ASSERT_TRUE(out) << c.texts.front() << ": " << out.error().message;
    EXPECT_NE(out->front().find(c.expected), std::string::npos) << c.texts.front() << " -> " << out->front();
    for (const auto& text : *out) EXPECT_TRUE(has_no_marks(text)) << text;
  }
}

TEST_F(OfflineEngineTest, DirectionsNoPairServesAreRefusedWithTheCause) {
  struct Case {
    std::vector<std::string> texts;
    const char* target;
    std::optional<std::string> source;
    EngineError::Kind kind;
    const char* names;
  } const cases[] = {
      {{"Hello"}, "zh-CN", std::string("en"), EngineError::Kind::NoPair, "no offline engine translates en to zh-CN"},
      {{"Hello"}, "ja", std::nullopt, EngineError::Kind::NoPair, "no offline engine translates into ja"},
      {{"Hallo Welt, wie geht es dir heute"}, "es", std::nullopt, EngineError::Kind::Unrecognised, "does not recognise"},
  };
  // The first row is refused for its pair of languages and the second for its target alone, before
  // any source is known. The third has a target that can be served, but its German text is not
  // recognised, hence the other kind of error.
  for (const auto& c : cases) {
    const auto out = engine_->translate(c.texts, c.target, c.source);
    ASSERT_FALSE(out) << c.target;
    EXPECT_EQ(out.error().kind, c.kind) << c.target;
    EXPECT_NE(out.error().message.find(c.names), std::string::npos) << out.error().message;
    // Whatever the cause, the message must also name the providers that could be used instead.
    EXPECT_NE(out.error().message.find("openai or google"), std::string::npos) << out.error().message;
  }
}

}  // namespace
