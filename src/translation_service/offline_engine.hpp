#pragma once
// The offline engine: Apertium's installed language pairs, each kept as a running pipeline once it
// has been used (and the analysers the language identification uses likewise), so that no request
// pays for starting a program.
//
// Language codes come in as the program writes them ("en", "es", "pt-BR", "zh-CN"): only the language
// part counts, and Apertium's three-letter codes are matched to the two-letter ones. Without a source
// language each text's language is told by how many of its words each installed source language's
// analyser knows; a text already in the target language comes back unchanged.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "translation_service/apertium_modes.hpp"
#include "translation_service/apertium_pipeline.hpp"

namespace ulmaren_lib::translation_service {

// "en" for "en", "eng", "EN-us"; the two-letter code where the language has one, else the code itself
// in lower case.
[[nodiscard]] std::string language_of(std::string_view code);

struct EngineError {
  enum class Kind {
    NoPair,        // no installed pair translates the text's language into the target
    Unrecognised,  // no installed language's analyser knows the text's words
    Failed,        // a pipeline failed or did not answer in time
  };
  Kind kind;
  std::string message;
};

class OfflineEngine {
 public:
  struct Options {
    std::filesystem::path modes_folder = "/usr/share/apertium/modes";
    std::chrono::milliseconds run_limit{20000};
    std::size_t warm_pairs = 2;
  };
  explicit OfflineEngine(Options options);
  ~OfflineEngine();
  OfflineEngine(const OfflineEngine&) = delete;
  OfflineEngine& operator=(const OfflineEngine&) = delete;

  // The installed directions as "en→es", in name order.
  [[nodiscard]] std::vector<std::string> directions() const;

  // One translation per text, in order. `source` absent: identified per text (see above). Blank texts
  // come back as they are.
  [[nodiscard]] std::expected<std::vector<std::string>, EngineError> translate(
      const std::vector<std::string>& texts, const std::string& target, const std::optional<std::string>& source);

  // Starts every pipeline and analyser now, whatever `warm_pairs` says (the bench measures the memory
  // of them all).
  [[nodiscard]] std::expected<void, std::string> warm_all();
  // The running programs of every pipeline and analyser.
  [[nodiscard]] std::vector<pid_t> processes() const;

 private:
  struct Guarded {
    std::mutex mutex;
    std::unique_ptr<apertium::Pipeline> pipeline;
  };
  // Runs `inputs` through a guarded pipeline.
  std::expected<std::vector<std::string>, EngineError> run(Guarded& guarded, const std::vector<std::string>& inputs);
  // A language found by translating the pending texts from it, and those translations, one per text.
  struct Confirmed {
    std::string language;
    std::vector<std::string> translations;
  };
  // For each pending text, the index of its language among `candidates` (the target first);
  // `confirmed` receives the translations made on the way, if any.
  std::expected<std::vector<std::size_t>, EngineError> identify(const std::vector<std::string>& texts,
                                                                const std::vector<std::size_t>& pending,
                                                                const std::vector<std::string>& candidates,
                                                                const std::string& target_code,
                                                                std::optional<Confirmed>& confirmed);
  // The translations of `inputs` (deformatted) from `source` into `target`, when that pair knows at
  // least two thirds of their words.
  std::optional<std::vector<std::string>> translate_if_mostly_known(const std::string& source, const std::string& target,
                                                                    const std::vector<std::string>& inputs);
  std::expected<std::size_t, EngineError> coverage_batch_language(const std::vector<std::string>& texts,
                                                                 const std::vector<std::size_t>& pending,
                                                                 const std::vector<std::string>& candidates,
                                                                 const std::string& target_code,
                                                                 std::optional<Confirmed>& confirmed);
  // Marks a pair as just used and stops the least recently used ones beyond `warm_pairs`.
  void keep_warm(Guarded* used);
  std::expected<std::vector<std::string>, EngineError> translate_from(const std::string& source, const std::string& target,
                                                                      const std::vector<std::string>& texts);

  Options options_;
  // By (source, target) language, and by language for the analysers.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Guarded>> pairs_;
  std::map<std::string, std::unique_ptr<Guarded>> analysers_;
  std::mutex recent_mutex_;
  std::vector<Guarded*> recent_;  // most recently used first
  // By target: the language the analysers last found for texts without enough function words.
  std::map<std::string, std::string> last_found_;
};

}  // namespace ulmaren_lib::translation_service
