/*
 * Gathers what the system says about folders and accounts and hands it to the rules in
 * install_place for judgment. factsUpFrom walks from a folder up to "/", collecting lstat results
 * and each directory's raw access ACL. playersOwnGroup asks groupFactsOf whether the real group is
 * the player's private group. isSafePlaceFor and isSafeTemporaryFolderAt combine both with getuid.
 * A read that fails yields "not safe" rather than a guess.
 */
#include "place/application_place.hpp"

#include "rules/install_place.hpp"
#include "rules/install_rules.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdint>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace vorlia {
namespace fs = std::filesystem;

namespace {

bool isRegularFile(const fs::path& path) {
    struct stat st {};
    // lstat rather than stat: a link named vorlia or Info.json is not a regular file, even when
    // its target is one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The account database is read through its one shared cursor (setpwent,
// getpwent_r): one reader at a time.
std::mutex accountsReading;

// The player's primary group when it is the player's own (isPlayersOwnGroup).
std::optional<std::uint32_t> playersOwnGroup() {
    const gid_t gid = ::getgid();
    const auto facts = groupFactsOf(gid);
    // Nothing when the group cannot be read whole or is shared, so no group write counts as the
    // player's own.
    if (!facts || !isPlayersOwnGroup(*facts, g_get_user_name())) {
        return std::nullopt;
    }
    return gid;
}

// What lstat and the access ACL say of each folder from `folder` up to "/";
// nothing when any of it cannot be read.
std::optional<std::vector<FolderFacts>> factsUpFrom(const fs::path& folder) {
    // Only an absolute, lexically normal path is walked; "/a/../b" or "a/b" gives nothing, since
    // parent_path would not visit the folders the kernel resolves.
    if (!folder.is_absolute() || folder.lexically_normal() != folder) {
        return std::nullopt;
    }
    std::vector<FolderFacts> facts;
    // Each step drops the last name: "/home/p/x.app" gives /home/p/x.app, /home/p, /home and / in
    // that order, the order the rules expect.
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            return std::nullopt;
        }
        FolderFacts f{st.st_uid, st.st_mode, st.st_gid, {}};
        // The raw attribute, as the kernel keeps every POSIX ACL: read
        // without following a link, and with no library between.
        if (S_ISDIR(st.st_mode)) {
            // The first read has room for the 4-byte header and 64 entries of 8 bytes (516 bytes);
            // ERANGE means the value is larger.
            std::string attribute(4 + 8 * 64, '\0');
            ssize_t n =
                ::lgetxattr(at.c_str(), "system.posix_acl_access", attribute.data(), attribute.size());
            if (n < 0 && errno == ERANGE) {
                // A null buffer asks for the value's length; the value is then read again at that
                // size.
                n = ::lgetxattr(at.c_str(), "system.posix_acl_access", nullptr, 0);
                attribute.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                n = n > 0 ? ::lgetxattr(at.c_str(), "system.posix_acl_access", attribute.data(),
                                        attribute.size())
                          : n;
            }
            if (n >= 0) {
                auto entries =
                    accessAclEntries(std::string_view(attribute.data(), static_cast<std::size_t>(n)));
                if (!entries) {
                    return std::nullopt;
                }
                f.acl = std::move(*entries);
            } else if (errno != ENODATA && errno != ENOTSUP) {
                return std::nullopt;
            }
        }
        facts.push_back(std::move(f));
        // For an absolute path the root path is "/", so the loop ends after the facts of "/" are
        // pushed.
        if (at == at.root_path()) {
            break;
        }
    }
    return facts;
}

} // namespace

std::optional<GroupFacts> groupFactsOf(std::uint32_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    // One buffer serves the group entry and then each account entry; the group's strings are
    // copied into facts before getpwent_r reuses it.
    std::vector<char> buffer(16 * 1024);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    GroupFacts facts{found->gr_name, {}};
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        facts.members.emplace_back(*member);
    }
    const std::lock_guard<std::mutex> reading(accountsReading);
    ::setpwent();
    struct passwd account {};
    struct passwd* next = nullptr;
    int error = 0;
    while ((error = ::getpwent_r(&account, buffer.data(), buffer.size(), &next)) == 0 && next != nullptr) {
        // An account whose primary group is gid counts even when the group entry does not list it,
        // so a name may appear twice.
        if (account.pw_gid == gid) {
            facts.members.emplace_back(account.pw_name);
        }
    }
    ::endpwent();
    // An account not read could be another member.
    if (error != 0 && error != ENOENT) {
        return std::nullopt;
    }
    return facts;
}

bool isApplicationFolder(const fs::path& folder) {
    struct stat st {};
    // stat follows links here, so a link to a folder named *.app can count.
    if (pathExtension(folder.filename().string()) != "app" || ::stat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return false;
    }
    const fs::path executable = folder / "vorlia";
    struct stat exe {};
    return isRegularFile(executable) && ::stat(executable.c_str(), &exe) == 0 &&
           (exe.st_mode & S_IXUSR) != 0 && isRegularFile(folder / "Info.json");
}

bool folderIsWritable(const fs::path& folder) {
    // Write and search permission are both needed to create or remove entries.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool isSafePlaceFor(const fs::path& applicationFolder) {
    const auto facts = factsUpFrom(applicationFolder);
    return facts && isSafePlace(*facts, ::getuid(), playersOwnGroup());
}

bool isSafeTemporaryFolderAt(const fs::path& folder) {
    const auto facts = factsUpFrom(folder);
    return facts && isSafeTemporaryFolder(*facts, ::getuid(), playersOwnGroup());
}

} // namespace vorlia
