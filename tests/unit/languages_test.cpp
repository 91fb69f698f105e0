/*
 * Checks languageTags against a table that maps locale name lists to language tags, keeping the
 * input order. The cases cover codesets, modifiers, letter case, names that make no tag, and C or
 * POSIX, which give en-US.
 */
#include "rules/languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlia {
namespace {

using Names = std::vector<std::string>;

// In the Serbian row, "sr_RS.UTF-8@latin" gives "sr-Latn-RS": the codeset is dropped and the latin
// modifier becomes a script between language and region.
TEST(LanguageTags, FromTheLocaleNamesInOrder) {
    // Each row holds a label, the names as input and the tags expected, in order.
    const struct {
        const char* name;
        // An empty list is one of the cases; it still expects en-US.
        Names localeNames;
        Names tags;
    } cases[] = {
        // As g_get_language_names lists them for the usual settings.
        {"German in Germany", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de", "en-US"}},
        {"C.UTF-8 of a minimal system", {"C.UTF-8", "C"}, {"en-US"}},
        {"no locale at all", {"C"}, {"en-US"}},
        {"POSIX", {"POSIX"}, {"en-US"}},
        {"LANGUAGE with two", {"pt_BR", "pt", "fr_FR", "fr", "C"}, {"pt-BR", "pt", "fr-FR", "fr", "en-US"}},
        {"a codeset of another kind", {"ru_RU.KOI8-R", "ru_RU", "ru", "C"}, {"ru-RU", "ru", "en-US"}},
        {"a numeric region", {"es_419.UTF-8", "es_419", "es", "C"}, {"es-419", "es", "en-US"}},
        {"a three-letter language", {"fil_PH.UTF-8", "fil_PH", "fil", "C"}, {"fil-PH", "fil", "en-US"}},
        // Scripts from the two modifiers that name one; others dropped.
        {"Serbian in Latin",
         {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr@latin", "sr_RS", "sr", "C"},
         {"sr-Latn-RS", "sr-Latn", "sr-RS", "sr", "en-US"}},
        {"a modifier that names no script", {"ca_ES@valencia", "ca_ES", "ca", "C"}, {"ca-ES", "ca", "en-US"}},
        {"the euro modifier", {"de_DE@euro", "de_DE", "de", "C"}, {"de-DE", "de", "en-US"}},
        // Case as tags write it, whatever the name's.
        {"odd case", {"EN_gb", "C"}, {"en-GB", "en-US"}},
        // Names that make no tag are left out; nothing left is en-US.
        {"an alias", {"english", "C"}, {"en-US"}},
        {"a region too long", {"de_DEU", "de", "C"}, {"de", "en-US"}},
        {"a letter in a numeric region", {"es_4x9", "C"}, {"en-US"}},
        {"a one-letter language", {"x_US", "C"}, {"en-US"}},
        {"characters no tag holds", {"d\xc3\xa9_DE", "de-DE", "C"}, {"en-US"}},
        {"empty", {"", "C"}, {"en-US"}},
        {"nothing listed", {}, {"en-US"}},
        {"C before the rest", {"C", "de_DE"}, {"en-US", "de-DE"}},
    };
    // EXPECT_EQ does not stop the loop, so every row is checked, and the streamed label names each
    // failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(languageTags(c.localeNames), c.tags) << c.name;
    }
}

} // namespace
} // namespace vorlia
