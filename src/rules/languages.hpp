// The player's preferred languages as the web engine and the page need them:
// language tags (BCP 47), not the system's locale names.
#pragma once

#include <string>
#include <vector>

namespace vorlia {

// The locale names in order of preference (as g_get_language_names lists
// them: "de_DE.UTF-8", "de_DE", "de", "C") as language tags: codeset dropped,
// "_" made "-", "@latin" and "@cyrillic" made scripts, other modifiers
// dropped; "C" and "POSIX" (with or without a codeset) are "en-US". A name
// that makes no valid tag is left out, and each tag comes once, first place
// kept. Never empty: "en-US" when nothing else is left.
std::vector<std::string> languageTags(const std::vector<std::string>& localeNames);

} // namespace vorlia
