/*
 * Picks the groups that still need a translation, copies their texts, gets the translations
 * through the cache and moves them back into the same groups. The chosen positions link the steps:
 * input k, output k and selected[k] belong together. The cancellation token is checked between
 * steps and watched during the wait, and the groups are written after the last check, so an early
 * stop or an error leaves them as they were.
 */
#include "core/translate_groups.hpp"

#include "base/log.hpp"

namespace ulmaren_lib::core::translation_groups {
namespace {

constexpr const char* kTarget = kTranslationGroupsLogTarget;

}  // namespace

// A translation that is present but empty counts as done. For a filled group, an empty text and
// two untranslated texts, in that order, the result is {2, 3}.
std::vector<std::size_t> collect_untranslated_group_indices(std::span<const TranslationGroup> groups) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i].translated_text && !groups[i].text.empty()) positions.push_back(i);
  }
  return positions;
}

runtime::Task<AppResult<void>> translate_translation_groups(
    std::vector<TranslationGroup>& groups, std::string target_lang, std::optional<std::string> auth_token,
    std::string provider, std::string context, std::optional<std::string> source_lang,
    std::shared_ptr<pipeline::TranslateCache> cache, runtime::CancellationToken cancel, runtime::TaskSpans spans) {
  // The token itself is never recorded, only whether there is one.
  base::log::Fields fields{base::log::field("target", target_lang), base::log::field("auth_token", auth_token.has_value()),
                           base::log::field("provider", provider), base::log::field("context", context)};
  if (source_lang) fields.push_back(base::log::field("source", *source_lang));
  const runtime::TaskSpans call_spans =
      spans.with(base::log::Level::Info, kTarget, "translate_translation_groups", std::move(fields));

  const std::vector<std::size_t> selected = collect_untranslated_group_indices(groups);
  if (selected.empty()) {
    const auto entered = call_spans.enter();
    LOG_DEBUG(kTarget, "nothing to translate: all groups already filled or empty");
    co_return AppResult<void>{};
  }
  // Cancelled and completed runs return the same value, so a caller that must tell them apart has
  // to look at the token. The span is entered just for the log line, not across a wait.
  if (cancel.is_cancelled()) {
    const auto entered = call_spans.enter();
    LOG_DEBUG(kTarget, "translate_translation_groups: cancelled before building inputs");
    co_return AppResult<void>{};
  }
  std::vector<std::string> inputs = collect_group_texts(groups, selected);
  if (cancel.is_cancelled()) {
    const auto entered = call_spans.enter();
    LOG_DEBUG(kTarget, "translate_translation_groups: cancelled before get_or_translate");
    co_return AppResult<void>{};
  }

  base::log::Fields cache_fields{base::log::field("target_lang", target_lang)};
  if (source_lang) cache_fields.push_back(base::log::field("source_lang", *source_lang));
  cache_fields.push_back(base::log::field("auth_token", auth_token.has_value()));
  cache_fields.push_back(base::log::field("provider", provider));
  cache_fields.push_back(base::log::field("context", context));
  const runtime::TaskSpans cache_spans =
      call_spans.with(base::log::Level::Info, kTarget, "get_or_translate", std::move(cache_fields));

  const std::size_t input_count = inputs.size();
  // Two layers come back: an empty `outcome` means cancelled, and otherwise it holds the
  // translations or an error. source_lang and auth_token are neighbours of the same type, so the
  // compiler would not notice them swapped.
  auto outcome = co_await runtime::until_cancelled(
      cancel, pipeline::get_or_translate(std::move(cache), std::move(inputs), std::move(target_lang),
                                         std::move(source_lang), std::move(auth_token), std::move(provider),
                                         std::move(context), cache_spans));
  if (!outcome) {
    const auto entered = call_spans.enter();
    LOG_DEBUG(kTarget, "translate_translation_groups: cancelled during get_or_translate");
    co_return AppResult<void>{};
  }
  if (!*outcome) co_return std::unexpected(std::move(*outcome).error());
  std::vector<std::string>& outputs = **outcome;

  // Checked before the first write, since the loop below indexes `outputs` by position in
  // `selected`.
  if (outputs.size() != input_count) {
    co_return std::unexpected(
        AppError(base::format("translate_texts returned {} outputs for {} inputs", outputs.size(), input_count)));
  }
  // Last look at the token: no wait follows, so once the writes begin they all happen.
  if (cancel.is_cancelled()) {
    const auto entered = call_spans.enter();
    LOG_DEBUG(kTarget, "translate_translation_groups: cancelled after translation, skipping writes");
    co_return AppResult<void>{};
  }
  // The positions come from this very list, which nobody else touches while this runs.
  for (std::size_t k = 0; k < selected.size(); ++k) groups[selected[k]].translated_text = std::move(outputs[k]);
  co_return AppResult<void>{};
}

}  // namespace ulmaren_lib::core::translation_groups
