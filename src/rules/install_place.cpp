/*
 * Pure rules over facts gathered elsewhere: decoding a raw POSIX access ACL, deciding from each
 * folder's owner, mode and ACL whether another account could change a path, recognising a user
 * private group, and reading an ELF program's interpreter and the interpreter's list report.
 * othersMayWrite judges one folder; sharedOnlyWhenSticky applies it, with the ownership and sticky
 * rules, to a run of folders; isSafePlace and isSafeTemporaryFolder choose where that run starts.
 */
#include "rules/install_place.hpp"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace vorlia {
namespace fs = std::filesystem;

namespace {

bool ownedByPlayerOrRoot(const FolderFacts& f, std::uint32_t player) {
    return f.owner == player || f.owner == 0;
}

// The write bit of an ACL entry's rwx bits (4, 2, 1).
constexpr std::uint16_t aclWrite = 2;

bool othersMayWrite(const FolderFacts& f, std::uint32_t player,
                    std::optional<std::uint32_t> playersOwnGroup) {
    const auto isPlayersGroup = [&](std::uint32_t group) {
        return playersOwnGroup && group == *playersOwnGroup;
    };
    // Write for others in the mode decides alone, with or without an ACL.
    if ((f.mode & S_IWOTH) != 0) {
        return true;
    }
    if (f.acl.empty()) {
        // Without an ACL: mode 0775 whose group is the player's private group gives false; the
        // same mode with any other group gives true.
        return (f.mode & S_IWGRP) != 0 && !isPlayersGroup(f.group);
    }
    // With an ACL the mode's group bits show its mask, which bounds what each
    // group entry and each named account's entry grants.
    const bool maskLetsWrite = std::none_of(f.acl.begin(), f.acl.end(), [](const AclEntry& e) {
        return e.tag == aclMask && (e.permissions & aclWrite) == 0;
    });
    return maskLetsWrite && std::any_of(f.acl.begin(), f.acl.end(), [&](const AclEntry& e) {
               // Entries for the player's private group, the player or root are not another's;
               // owner and others entries are never counted here.
               const bool another = (e.tag == aclOwningGroup && !isPlayersGroup(f.group)) ||
                                    (e.tag == aclNamedGroup && !isPlayersGroup(e.id)) ||
                                    (e.tag == aclNamedUser && e.id != player && e.id != 0);
               return another && (e.permissions & aclWrite) != 0;
           });
}

// Whether each folder from `first` up is the player's or root's and either
// writable by no one else or sticky over a folder of the player's or root's.
bool sharedOnlyWhenSticky(const std::vector<FolderFacts>& facts, std::size_t first, std::uint32_t player,
                          std::optional<std::uint32_t> playersOwnGroup) {
    for (std::size_t i = first; i < facts.size(); ++i) {
        const FolderFacts& f = facts[i];
        // lstat reports a link as no directory, so a link anywhere on the path fails.
        if (!S_ISDIR(f.mode) || !ownedByPlayerOrRoot(f, player)) {
            return false;
        }
        if (othersMayWrite(f, player, playersOwnGroup) &&
            ((f.mode & S_ISVTX) == 0 || (i > 0 && !ownedByPlayerOrRoot(facts[i - 1], player)))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<AclEntry>> accessAclEntries(std::string_view attribute) {
    // Reads `bytes` bytes at `at`, least significant first; entries start only at 4 + 8k inside
    // the value, so every read stays within it.
    const auto number = [&attribute](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value |= std::uint32_t{static_cast<unsigned char>(attribute[at + i])} << (8 * i);
        }
        return value;
    };
    constexpr std::size_t header = 4;
    constexpr std::size_t entrySize = 8;
    // 4 + 3 × 8 = 28 bytes gives three entries; 27 bytes, fewer than 4, or a version other than 2
    // gives nothing. Exactly 4 bytes gives an empty list.
    if (attribute.size() < header || (attribute.size() - header) % entrySize != 0 || number(0, 4) != 2) {
        return std::nullopt;
    }
    std::vector<AclEntry> entries;
    for (std::size_t at = header; at < attribute.size(); at += entrySize) {
        // Each entry: a 2-byte tag, 2-byte permissions, then a 4-byte id.
        entries.push_back({static_cast<std::uint16_t>(number(at, 2)),
                           static_cast<std::uint16_t>(number(at + 2, 2)), number(at + 4, 4)});
    }
    return entries;
}

bool isSafePlace(const std::vector<FolderFacts>& fromApplicationFolderUp, std::uint32_t player,
                 std::optional<std::uint32_t> playersOwnGroup) {
    // The application folder, its holding folder and at least "/" above them.
    if (fromApplicationFolderUp.size() < 2) {
        return false;
    }
    // The holding folder is checked with othersMayWrite directly, so the sticky exception never
    // covers it; the run from index 1 then checks its type and owner and every folder above. The
    // application folder itself need only be a directory of the player or root.
    const FolderFacts& application = fromApplicationFolderUp[0];
    // The holding folder itself is never shared; a shared one above it
    // must keep others from renaming the player's folder below.
    return S_ISDIR(application.mode) && ownedByPlayerOrRoot(application, player) &&
           !othersMayWrite(fromApplicationFolderUp[1], player, playersOwnGroup) &&
           sharedOnlyWhenSticky(fromApplicationFolderUp, 1, player, playersOwnGroup);
}

bool isSafeTemporaryFolder(const std::vector<FolderFacts>& fromFolderUp, std::uint32_t player,
                           std::optional<std::uint32_t> playersOwnGroup) {
    // The run starts at index 0, so the folder itself may be a sticky shared one.
    return !fromFolderUp.empty() && sharedOnlyWhenSticky(fromFolderUp, 0, player, playersOwnGroup);
}

bool isPlayersOwnGroup(const GroupFacts& group, std::string_view player) {
    // A group listing no members passes on its name alone.
    return group.name == player && std::all_of(group.members.begin(), group.members.end(),
                                               [&](const std::string& member) { return member == player; });
}

bool isInside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    // Compares whole names: "/a/bc" is not inside "/a/b", unlike with a string prefix test.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator gives an empty last name.
        if (f->empty() && std::next(f) == folder.end()) {
            break;
        }
        if (p == path.end() || *p != *f) {
            return false;
        }
    }
    return true;
}

bool isWorkFolderName(std::string_view name) {
    constexpr std::string_view prefix = "vrl-update-";
    // The prefix alone is not a work folder's name: "vrl-update-" gives false.
    return name.size() > prefix.size() && name.starts_with(prefix);
}

bool mayRegisterFrom(const fs::path& applicationFolder, const fs::path& temporaryFolder) {
    // An empty temporary folder skips this test.
    if (!temporaryFolder.empty() && isInside(applicationFolder, temporaryFolder)) {
        return false;
    }
    for (const fs::path& name : applicationFolder) {
        if (isWorkFolderName(name.native())) {
            return false;
        }
    }
    return true;
}

std::optional<ProgramInterpreter> programInterpreter(std::string_view fileStart) {
    using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
    using ProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
    // Only a file of this build's word size and byte order passes, with program headers of this
    // build's size.
    constexpr unsigned char wordSize = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr unsigned char order = ELFDATA2LSB;
#else
    constexpr unsigned char order = ELFDATA2MSB;
#endif
    Header header;
    if (fileStart.size() < sizeof header) {
        return std::nullopt;
    }
    std::memcpy(&header, fileStart.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != wordSize ||
        header.e_ident[EI_DATA] != order || header.e_phentsize != sizeof(ProgramHeader)) {
        return std::nullopt;
    }
    const auto within = [&fileStart](std::uint64_t offset, std::uint64_t size) {
        // Checking offset first and then size against the rest avoids overflowing offset + size:
        // offset 60, size 100 in 120 bytes fails.
        return offset <= fileStart.size() && size <= fileStart.size() - offset;
    };
    // e_phnum is widened to 64 bits before the multiplication.
    if (!within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ProgramHeader))) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader ph;
        std::memcpy(&ph, fileStart.data() + header.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_INTERP) {
            continue;
        }
        // At least two bytes: one name character and the terminating zero.
        if (!within(ph.p_offset, ph.p_filesz) || ph.p_filesz < 2) {
            return std::nullopt;
        }
        // The name with its terminating zero, and no other zero in it.
        const std::string_view text = fileStart.substr(ph.p_offset, ph.p_filesz - 1);
        if (fileStart[ph.p_offset + ph.p_filesz - 1] != '\0' || text.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        // The first PT_INTERP header decides.
        return ProgramInterpreter{false, std::string(text)};
    }
    // No PT_INTERP header means the program needs no interpreter.
    return ProgramInterpreter{true, {}};
}

// Both markers must be absent and the exit status zero.
bool listShowsEveryLibrary(std::string_view output, int exitStatus) {
    // A missing library ends the listing with an error status; a missing
    // symbol version is only reported ("version `X' not found").
    return exitStatus == 0 && output.find("=> not found") == std::string_view::npos &&
           output.find("' not found") == std::string_view::npos;
}

} // namespace vorlia
