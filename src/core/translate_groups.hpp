#pragma once
// Fills in the translations of one run's translation groups: the groups that still lack one are
// translated through the translate cache and the translation service, and every translation is
// written back at once, or none is. Watches the run's cancellation token and stops early, writing
// nothing, as soon as it sees the run cancelled (a stop that counts as success).
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/pipeline/translate_cache.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task_spans.hpp"
#include "core/translation_groups.hpp"

namespace ulmaren_lib::core::translation_groups {

inline constexpr const char* kTranslationGroupsLogTarget = "ulmaren_lib::core::translation_groups";

// Positions, ascending, of the groups without a translation whose text is not empty.
[[nodiscard]] std::vector<std::size_t> collect_untranslated_group_indices(std::span<const TranslationGroup> groups);

// Translates the groups that need it and writes the translations into `groups`, which the caller
// keeps alive and untouched until this ends. `spans` are the caller's log spans.
[[nodiscard]] runtime::Task<AppResult<void>> translate_translation_groups(
    std::vector<TranslationGroup>& groups, std::string target_lang, std::optional<std::string> auth_token,
    std::string provider, std::string context, std::optional<std::string> source_lang,
    std::shared_ptr<pipeline::TranslateCache> cache, runtime::CancellationToken cancel,
    runtime::TaskSpans spans = {});

}  // namespace ulmaren_lib::core::translation_groups
