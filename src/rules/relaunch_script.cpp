#include "rules/relaunch_script.hpp"

#include <filesystem>

namespace vorlia {

// GLib's g_shell_quote writes this very text today, but its documentation
// leaves the style open (single or double quotes), and this text is fixed.
std::string shellQuote(std::string_view path) {
    std::string quoted = "'";
    for (const char c : path) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string relaunchScript(std::int32_t pid, std::string_view folder, std::string_view newFolder,
                           std::optional<std::string_view> launcherPath) {
    const std::string b = shellQuote(folder);
    const std::string n = shellQuote(newFolder);
    const std::string holder = shellQuote(std::filesystem::path(folder).parent_path().native());
    const std::string lines[] = {
        "#!/bin/sh",
        // The player sees no launcher while this waits: look often, it is short.
        "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.05; done",
        // One swap of the folder at a time, whichever launcher started it: an
        // flock on the holding folder, which the launcher started below holds
        // on (descriptor 9) until it ends. Without flock, or on a file system
        // without locks, the swap goes on unguarded.
        "{ command exec 9<" + holder + "; } 2>/dev/null && flock 9",
        // Nor while a launcher of another session still runs from the folder:
        // not our child, so nothing to wait on but its /proc entry, looked at
        // every 0.3 s (the other player's quit, not this swap, sets the pace).
        "running() { for e in /proc/[0-9]*/exe; do [ \"$e\" -ef " + b +
            "/vorlia ] && return 0; done; return 1; }",
        "while running; do sleep 0.3; done",
        "rm -rf " + b + ".old " + b + ".new",
        // The new folder is first moved beside the old one: from another file
        // system that move is a copy, which can fail or be cut short halfway.
        // Only renames on the launcher's own file system then touch its path.
        // -T: a folder left standing at a target (one the rm could not
        // remove) fails the move instead of taking the folder in.
        "mv -T " + n + " " + b + ".new && mv -T " + b + " " + b + ".old && { mv -T " + b + ".new " + b +
            " || mv -T " + b + ".old " + b + "; }",
        "chmod +x " + b + "/vorlia 2>/dev/null",
        // When both the swap and its roll-back failed, ".old" is the only
        // launcher left: keep it unless a working one stands at the path again.
        "[ -x " + b + "/vorlia ] && [ -f " + b + "/Info.json ] && rm -rf " + b + ".old; rm -rf " + b + ".new",
        // The assignment before exec reaches the new launcher's environment only.
        (launcherPath ? "PATH=" + shellQuote(*launcherPath) + " " : std::string()) + "exec " + b + "/vorlia",
    };
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

} // namespace vorlia
