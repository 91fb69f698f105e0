// The application folder's place on disk, as the system says it is: whether
// a folder is a launcher's application folder, and whether the launcher may
// replace itself or register where it stands. Both the updater and the
// desktop menu ask; neither owns the answer.
#pragma once

#include "rules/install_place.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorlia {

// A folder named *.app that holds an executable `vorlia` and an `Info.json`:
// the only kind of folder an update ever replaces or installs.
bool isApplicationFolder(const std::filesystem::path& folder);

// Whether the current user may create and remove entries in a folder.
bool folderIsWritable(const std::filesystem::path& folder);

// A group's name and members as the account databases give them: those it
// lists, and every account whose primary group it is. Nothing when either
// database could not be read whole.
std::optional<GroupFacts> groupFactsOf(std::uint32_t gid);

// Whether no other account can change what stands at the application
// folder's path (isSafePlace over what lstat and the access ACL say of each
// folder from it up to "/"): only there does the launcher replace itself or
// register.
bool isSafePlaceFor(const std::filesystem::path& applicationFolder);

// Whether a folder (absolute and resolved) keeps a private folder the player
// makes in it the player's (isSafeTemporaryFolder over the same facts): only
// there does the updater make its work folder.
bool isSafeTemporaryFolderAt(const std::filesystem::path& folder);

} // namespace vorlia
