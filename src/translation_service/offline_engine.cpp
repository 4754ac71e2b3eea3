/*
 * Translates batches of texts through installed Apertium pipelines and, when no source language is
 * given, first works out each text's language. translate() sets blank texts aside, asks identify()
 * for the languages, then sends each language's texts through its pair with translate_from().
 * identify() goes by function words and falls back on coverage_batch_language(), which compares
 * how many words each analyser knows. Each pipeline has its own mutex, held while it runs, starts
 * or stops; recent_mutex_ guards recent_ and last_found_ and is never held together with a
 * pipeline's.
 */
#include "translation_service/offline_engine.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

#include "base/utf8.hpp"
#include "translation_service/apertium_format.hpp"
#include "translation_service/language_guess.hpp"

namespace ulmaren_lib::translation_service {
namespace {

// Apertium names most languages by ISO 639-3 codes; the program uses ISO 639-1 ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kTwoLetter = {{
    {"afr", "af"}, {"arg", "an"}, {"bel", "be"}, {"bre", "br"}, {"bul", "bg"}, {"cat", "ca"},
    {"ces", "cs"}, {"cym", "cy"}, {"dan", "da"}, {"deu", "de"}, {"ell", "el"}, {"eng", "en"},
    {"epo", "eo"}, {"eus", "eu"}, {"fra", "fr"}, {"gle", "ga"}, {"glg", "gl"}, {"hin", "hi"},
    {"isl", "is"}, {"ita", "it"}, {"kaz", "kk"}, {"mkd", "mk"}, {"mlt", "mt"}, {"nld", "nl"},
    {"nno", "nn"}, {"nob", "nb"}, {"oci", "oc"}, {"pol", "pl"}, {"por", "pt"}, {"ron", "ro"},
    {"rus", "ru"}, {"slv", "sl"}, {"spa", "es"}, {"swe", "sv"}, {"tat", "tt"}, {"ukr", "uk"},
}};

EngineError no_pair(const std::string& source, const std::string& target) {
  const std::string direction = source.empty() ? "into " + target : source + " to " + target;
  return {EngineError::Kind::NoPair,
          "no offline engine translates " + direction + "; configure the openai or google provider for it"};
}

bool blank(const std::string& text) { return base::utf8::trim_white_space(text).empty(); }

}  // namespace

// Cuts off the region or variant, lowers the case and only then looks for a three-letter code:
// "pt-BR" gives "pt", "ENG_US" gives "en", and a code outside the table comes back as its
// lower-case first part. The keys of pairs_ and analysers_ are made here, so a code must pass
// through before it is looked up in them.
std::string language_of(std::string_view code) {
  std::string language(code.substr(0, code.find_first_of("-_")));
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [three, two] : kTwoLetter)
    if (language == three) return std::string(two);
  return language;
}

OfflineEngine::OfflineEngine(Options options) : options_(std::move(options)) {
  // The methods below read pairs_ and analysers_ without a lock, since only the pipelines inside
  // are guarded; neither map may gain or lose entries once the engine is in use.
  for (auto& mode : apertium::find_modes(options_.modes_folder)) {
    const std::string source = language_of(mode.source);
    const std::string target = language_of(mode.target);
    if (source == target) continue;
    // The analyser of a language is the first program of a pipeline that starts from it.
    if (!analysers_.contains(source)) {
      auto guarded = std::make_unique<Guarded>();
      // Copied here, before the whole command list is moved into the pair's pipeline below.
      guarded->pipeline = std::make_unique<apertium::Pipeline>(std::vector<apertium::Command>{mode.commands.front()});
      analysers_.emplace(source, std::move(guarded));
    }
    // Variants fall together once cut, so the first mode found for a pair is the one used: after
    // "eng" to "cat", a mode from "eng" to "cat_valencia" is passed over.
    if (pairs_.contains({source, target})) continue;
    auto guarded = std::make_unique<Guarded>();
    guarded->pipeline = std::make_unique<apertium::Pipeline>(std::move(mode.commands));
    pairs_.emplace(std::pair{source, target}, std::move(guarded));
  }
}

OfflineEngine::~OfflineEngine() = default;

std::vector<std::string> OfflineEngine::directions() const {
  std::vector<std::string> out;
  for (const auto& [pair, guarded] : pairs_) out.push_back(pair.first + "→" + pair.second);
  return out;
}

// Ends at the first failure and leaves running what has started by then. These starts are not
// entered in recent_, so keep_warm() can retire a pair only after it has been used.
std::expected<void, std::string> OfflineEngine::warm_all() {
  for (auto* group : {&pairs_}) {
    for (auto& [pair, guarded] : *group) {
      const std::lock_guard lock(guarded->mutex);
      if (auto started = guarded->pipeline->start(); !started) return started;
    }
  }
  for (auto& [language, guarded] : analysers_) {
    const std::lock_guard lock(guarded->mutex);
    if (auto started = guarded->pipeline->start(); !started) return started;
  }
  return {};
}

std::vector<pid_t> OfflineEngine::processes() const {
  std::vector<pid_t> out;
  for (const auto& [pair, guarded] : pairs_) {
    const std::lock_guard lock(guarded->mutex);
    out.insert(out.end(), guarded->pipeline->processes().begin(), guarded->pipeline->processes().end());
  }
  for (const auto& [language, guarded] : analysers_) {
    const std::lock_guard lock(guarded->mutex);
    out.insert(out.end(), guarded->pipeline->processes().begin(), guarded->pipeline->processes().end());
  }
  return out;
}

// One batch at a time goes through a pipeline; further callers wait for its mutex. Callers match
// outputs to texts by position, so they rely on one output per input, in the same order.
std::expected<std::vector<std::string>, EngineError> OfflineEngine::run(Guarded& guarded,
                                                                        const std::vector<std::string>& inputs) {
  const std::lock_guard lock(guarded.mutex);
  auto outputs = guarded.pipeline->run(inputs, options_.run_limit);
  if (!outputs) return std::unexpected(EngineError{EngineError::Kind::Failed, "offline engine failed: " + outputs.error()});
  return std::move(*outputs);
}

// Puts the pair just used at the front of recent_ and stops those beyond `warm_pairs`. With a
// limit of 2 and recent_ holding A, B, using C leaves C, A and stops B; using B only reorders
// them. The erase keeps a pair from being listed twice. Call it without holding a pipeline's
// mutex, as that pipeline may be the one to stop.
void OfflineEngine::keep_warm(Guarded* used) {
  std::vector<Guarded*> retired;
  {
    const std::lock_guard lock(recent_mutex_);
    std::erase(recent_, used);
    recent_.insert(recent_.begin(), used);
    while (recent_.size() > options_.warm_pairs) {
      retired.push_back(recent_.back());
      recent_.pop_back();
    }
  }
  // Done after recent_mutex_ is released: stopping waits for a run in progress, and other requests
  // would otherwise wait with it.
  for (Guarded* old : retired) {
    const std::lock_guard lock(old->mutex);
    old->pipeline->stop();
  }
}

std::expected<std::vector<std::string>, EngineError> OfflineEngine::translate_from(const std::string& source,
                                                                                   const std::string& target,
                                                                                   const std::vector<std::string>& texts) {
  const auto found = pairs_.find({source, target});
  if (found == pairs_.end()) return std::unexpected(no_pair(source, target));
  std::vector<std::string> inputs;
  inputs.reserve(texts.size());
  for (const auto& text : texts) inputs.push_back(apertium::deformat(text));
  auto outputs = run(*found->second, inputs);
  // Comes before the error check, so a pipeline whose run failed is listed and can be retired too.
  keep_warm(found->second.get());
  if (!outputs) return std::unexpected(std::move(outputs).error());
  for (auto& output : *outputs) output = apertium::reformat(output);
  return std::move(*outputs);
}

// Gives, for each entry of `pending`, an index into `candidates`, whose first entry must be the
// target. `confirmed` is filled only when the fallback has already translated the texts on its
// way.
std::expected<std::vector<std::size_t>, EngineError> OfflineEngine::identify(const std::vector<std::string>& texts,
                                                                            const std::vector<std::size_t>& pending,
                                                                            const std::vector<std::string>& candidates,
                                                                            const std::string& target_code,
                                                                            std::optional<Confirmed>& confirmed) {
  // hits[c][k]: function words of candidate c in pending text k.
  std::vector<std::vector<std::size_t>> hits(candidates.size(), std::vector<std::size_t>(pending.size(), 0));
  std::vector<std::size_t> total(candidates.size(), 0);
  std::size_t words = 0;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const auto found = function_word_hits(texts[pending[k]]);
    words += base::utf8::split_white_space(texts[pending[k]]).size();
    for (std::size_t c = 0; c < candidates.size(); ++c)
      if (const auto it = found.find(candidates[c]); it != found.end()) {
        hits[c][k] = it->second;
        total[c] += it->second;
      }
  }
  // The language of the batch as a whole decides the texts that tell nothing by themselves; the target
  // comes first among equals, so text that cannot be told apart is left as it is.
  std::size_t batch = static_cast<std::size_t>(std::ranges::max_element(total) - total.begin());
  // The best language needs two hits and a tenth of the words: among 30 words 3 hits are enough
  // (30 is not below 30), 2 are not.
  if (total[batch] < 2 || total[batch] * 10 < words) {
    // Too few function words (menus, labels, a language no list knows): the analysers decide.
    auto by_analysis = coverage_batch_language(texts, pending, candidates, target_code, confirmed);
    if (!by_analysis) return std::unexpected(std::move(by_analysis).error());
    batch = *by_analysis;
  }
  // Each text starts with the batch's language and changes only for one with at least two hits and
  // strictly more than the current choice. In an English batch, a text with en 1 and fr 3 becomes
  // French, one with en 0 and fr 1 stays English.
  std::vector<std::size_t> chosen(pending.size(), batch);
  for (std::size_t k = 0; k < pending.size(); ++k)
    for (std::size_t c = 0; c < candidates.size(); ++c)
      if (hits[c][k] >= 2 && hits[c][k] > hits[chosen[k]][k]) chosen[k] = c;
  return chosen;
}

// Picks one language for the whole batch in two attempts: the one last found for this target, then
// every candidate's analyser. Only the first sets `confirmed`, with one translation for each
// pending text in that order.
std::expected<std::size_t, EngineError> OfflineEngine::coverage_batch_language(const std::vector<std::string>& texts,
                                                                              const std::vector<std::size_t>& pending,
                                                                              const std::vector<std::string>& candidates,
                                                                              const std::string& target_code,
                                                                              std::optional<Confirmed>& confirmed) {
  std::vector<std::string> inputs;
  for (const std::size_t i : pending) inputs.push_back(apertium::deformat(texts[i]));
  // A screen's texts mostly stay in one language, and starting every analyser costs seconds: the
  // language found last time is tried first, through its pair's pipeline, which is kept running.
  std::optional<std::string> last;
  {
    const std::lock_guard lock(recent_mutex_);
    if (const auto found = last_found_.find(candidates.front()); found != last_found_.end()) last = found->second;
  }
  if (last) {
    const auto at = std::ranges::find(candidates, *last);
    if (at != candidates.end()) {
      if (auto translations = translate_if_mostly_known(*last, candidates.front(), inputs)) {
        confirmed = Confirmed{*last, std::move(*translations)};
        return static_cast<std::size_t>(at - candidates.begin());
      }
    }
  }
  std::vector<std::size_t> known(candidates.size(), 0);
  std::size_t words = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto analyser = analysers_.find(candidates[c]);
    // Only the target can lack an analyser, when no pair starts from it; its count then stays 0.
    if (analyser == analysers_.end()) continue;
    auto analyses = run(*analyser->second, inputs);
    // Each analyser holds tens of megabytes: it is not kept for the next request.
    {
      const std::lock_guard lock(analyser->second->mutex);
      analyser->second->pipeline->stop();
    }
    // Checked only after the stop above, so an analyser whose run failed does not stay behind.
    if (!analyses) return std::unexpected(std::move(analyses).error());
    std::size_t candidate_words = 0;
    for (const auto& analysis : *analyses) {
      const auto coverage = apertium::analysis_coverage(analysis);
      known[c] += coverage.known;
      candidate_words += coverage.words;
    }
    words = std::max(words, candidate_words);
  }
  const std::size_t best = static_cast<std::size_t>(std::ranges::max_element(known) - known.begin());
  // Less than a third known is no answer: of 10 words, 3 known are refused (9 < 10) and 4 pass.
  // Without words the test is skipped, and the tie at 0 picks the target.
  if (words > 0 && known[best] * 3 < words) {
    std::string sources;
    for (const auto& candidate : candidates)
      if (candidate != candidates.front()) sources += (sources.empty() ? "" : ", ") + candidate;
    return std::unexpected(EngineError{EngineError::Kind::Unrecognised,
                                       "the offline engine does not recognise the text's language (it translates " +
                                           sources + " to " + target_code +
                                           "); choose the source language or configure the openai or google provider"});
  }
  // The target is not remembered: no pair leads from a language to itself, so the quick attempt
  // above could do nothing with it.
  if (best != 0) {
    const std::lock_guard lock(recent_mutex_);
    last_found_[candidates.front()] = candidates[best];
  }
  return best;
}

// Tests a language by translating with it, so a success costs no second run. A missing pair, a
// failed run or too few known words give nothing, and the caller goes on to the analysers.
std::optional<std::vector<std::string>> OfflineEngine::translate_if_mostly_known(const std::string& source,
                                                                                 const std::string& target,
                                                                                 const std::vector<std::string>& inputs) {
  const auto pair = pairs_.find({source, target});
  if (pair == pairs_.end()) return std::nullopt;
  auto outputs = run(*pair->second, inputs);
  keep_warm(pair->second.get());
  if (!outputs) return std::nullopt;
  apertium::Coverage total;
  for (const auto& output : *outputs) {
    const auto coverage = apertium::translation_coverage(output);
    total.words += coverage.words;
    total.known += coverage.known;
  }
  // Two thirds must be known, twice what the analysers' test asks: 7 of 10 words pass (21 against
  // 20), 6 do not. The count is taken on the raw output, before reformat().
  if (total.words == 0 || total.known * 3 < total.words * 2) return std::nullopt;
  for (auto& output : *outputs) output = apertium::reformat(output);
  return std::move(*outputs);
}

std::expected<std::vector<std::string>, EngineError> OfflineEngine::translate(const std::vector<std::string>& texts,
                                                                              const std::string& target_code,
                                                                              const std::optional<std::string>& source_code) {
  const std::string target = language_of(target_code);
  // Only translated entries are overwritten: blank texts and those already in the target language
  // come back unchanged, and every result keeps its text's position.
  std::vector<std::string> result = texts;
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!blank(texts[i])) pending.push_back(i);
  if (pending.empty()) return result;

  // Which language each pending text is taken to be in.
  std::vector<std::string> language(texts.size());
  if (source_code) {
    const std::string source = language_of(*source_code);
    // Also true for two variants of one language: "pt-BR" to "pt-PT" returns the texts untouched.
    if (source == target) return result;
    if (!pairs_.contains({source, target})) return std::unexpected(no_pair(*source_code, target_code));
    for (const std::size_t i : pending) language[i] = source;
  } else {
    // The candidates: the target itself (its texts stay as they are) and every language with a pair
    // into it.
    std::vector<std::string> candidates{target};
    for (const auto& [pair, guarded] : pairs_)
      if (pair.second == target) candidates.push_back(pair.first);
    if (candidates.size() == 1) return std::unexpected(no_pair("", target_code));
    std::optional<Confirmed> confirmed;
    auto chosen = identify(texts, pending, candidates, target_code, confirmed);
    if (!chosen) return std::unexpected(std::move(chosen).error());
    for (std::size_t k = 0; k < pending.size(); ++k) language[pending[k]] = candidates[(*chosen)[k]];
    // The texts translated while their language was confirmed are done.
    if (confirmed) {
      std::vector<std::size_t> still;
      for (std::size_t k = 0; k < pending.size(); ++k) {
        // `translations` runs parallel to `pending`, so it is read by k before `pending` is
        // replaced. A text that identify() gave another language, by its own function words, stays
        // pending for that language's pair.
        if (language[pending[k]] == confirmed->language)
          result[pending[k]] = std::move(confirmed->translations[k]);
        else
          still.push_back(pending[k]);
      }
      pending = std::move(still);
    }
  }

  // Each source language's texts in one run of its pipeline.
  std::set<std::string> sources;
  for (const std::size_t i : pending) sources.insert(language[i]);
  for (const auto& source : sources) {
    if (source == target) continue;
    std::vector<std::size_t> indices;
    std::vector<std::string> batch;
    for (const std::size_t i : pending)
      if (language[i] == source) {
        indices.push_back(i);
        batch.push_back(texts[i]);
      }
    auto translated = translate_from(source, target, batch);
    // One failed language fails the whole call, and translations already made are dropped.
    if (!translated) return std::unexpected(std::move(translated).error());
    for (std::size_t k = 0; k < indices.size(); ++k) result[indices[k]] = std::move((*translated)[k]);
  }
  return result;
}

}  // namespace ulmaren_lib::translation_service
