/*
 * Turns locale names, in order of preference, into deduplicated language tags: languageTags passes
 * each name through tagOf, which strips the modifier and codeset, splits off the territory, checks
 * both parts and rebuilds them with the tag's casing. Names that fail the checks are dropped, and
 * "en-US" stands in when nothing is left.
 */
#include "rules/languages.hpp"

#include "base/handle.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace vorlia {
namespace {

constexpr const char* fallbackTag = "en-US";

bool allOf(std::string_view text, bool (*test)(gchar)) {
    return std::all_of(text.begin(), text.end(), test);
}

bool isAlpha(gchar c) {
    return g_ascii_isalpha(c);
}
bool isDigit(gchar c) {
    return g_ascii_isdigit(c);
}

// language[_territory][.codeset][@modifier] as a tag, when it makes one.
std::optional<std::string> tagOf(std::string_view name) {
    std::string_view modifier;
    // The modifier is cut first because it comes after the codeset: "sr_RS.UTF-8@latin" gives
    // modifier "latin", then "sr_RS", then language "sr" and territory "RS", and so the tag
    // "sr-Latn-RS".
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    // Without a dot, find gives npos and the whole name is kept.
    name = name.substr(0, name.find('.'));
    if (name == "C" || name == "POSIX") {
        return std::string(fallbackTag);
    }
    std::string_view language = name;
    std::string_view territory;
    if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
        language = name.substr(0, underscore);
        territory = name.substr(underscore + 1);
    }
    if (language.size() < 2 || language.size() > 3 || !allOf(language, isAlpha)) {
        return std::nullopt;
    }
    // Two letters, or three digits for a numeric region such as "es_419", which gives "es-419".
    const bool territoryValid = territory.empty() || (territory.size() == 2 && allOf(territory, isAlpha)) ||
                                (territory.size() == 3 && allOf(territory, isDigit));
    if (!territoryValid) {
        return std::nullopt;
    }
    // The length is passed because the view need not end at a terminator; the copy g_ascii_strdown
    // returns is owned and freed by GText.
    GText lower(g_ascii_strdown(language.data(), static_cast<gssize>(language.size())));
    std::string tag(lower.get());
    if (modifier == "latin") {
        tag += "-Latn";
    } else if (modifier == "cyrillic") {
        tag += "-Cyrl";
    }
    if (!territory.empty()) {
        GText upper(g_ascii_strup(territory.data(), static_cast<gssize>(territory.size())));
        tag += "-" + std::string(upper.get());
    }
    return tag;
}

} // namespace

std::vector<std::string> languageTags(const std::vector<std::string>& localeNames) {
    std::vector<std::string> tags;
    for (const std::string& name : localeNames) {
        const auto tag = tagOf(name);
        // A linear search keeps the first place of a repeated tag, as with "de_DE.UTF-8" and
        // "de_DE".
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) {
            tags.push_back(*tag);
        }
    }
    if (tags.empty()) {
        tags.emplace_back(fallbackTag);
    }
    return tags;
}

} // namespace vorlia
