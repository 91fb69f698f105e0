// The shell script that finishes an update after the launcher has exited:
// it waits for the launcher's process to end, and for any other launcher
// running from the same folder, swaps the application folders under a lock
// that no other such script takes meanwhile, and starts whichever launcher
// then stands at the old path. Besides the shell it runs flock (util-linux),
// mv, rm and chmod (coreutils) from /usr/bin or /bin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlia {

// A path as one single-quoted shell word: every byte stands for itself, and a
// single quote is closed, escaped and reopened ('\'').
std::string shellQuote(std::string_view path);

// The script text: ten lines joined by line feeds, no final line feed.
// `folder` is the running application folder, `newFolder` the unpacked one.
// The script's own commands run with the PATH it was started with; the
// launcher it starts gets `launcherPath` back as its PATH, when given.
std::string relaunchScript(std::int32_t pid, std::string_view folder, std::string_view newFolder,
                           std::optional<std::string_view> launcherPath = std::nullopt);

} // namespace vorlia
