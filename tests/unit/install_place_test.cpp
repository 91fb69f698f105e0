/*
 * Checks the rules that decide whether a place on disk may hold the application or its update work
 * folder, and the readers those rules rely on. isSafePlace and isSafeTemporaryFolder judge a list
 * of hand-built FolderFacts, running from the lowest folder up to "/", so owners, modes, groups
 * and ACLs can be varied without touching the disk. accessAclEntries parses the bytes of an access
 * ACL attribute built here in its on-disk layout. Further tests cover isPlayersOwnGroup,
 * mayRegisterFrom and isWorkFolderName. programInterpreter is checked against the real ELF headers
 * of this test program and of /sbin/ldconfig.
 */
#include "rules/install_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorlia {
namespace {
namespace fs = std::filesystem;

// player and playersGroup share the number 1000, which is how an account's private group is
// commonly numbered; other stands for any other account.
constexpr std::uint32_t player = 1000;
constexpr std::uint32_t other = 1001;
constexpr std::uint32_t root = 0;

// playersGroup is what each test passes as the player's own group; sharedGroup is folder()'s
// default, a group with other members.
constexpr std::uint32_t playersGroup = 1000;
constexpr std::uint32_t sharedGroup = 100;

// The mode joins S_IFDIR with the permission bits, so that 01777 means sticky and writable by all,
// and the ACL is left empty.
FolderFacts folder(std::uint32_t owner, std::uint32_t permissions, std::uint32_t group = sharedGroup) {
    return {owner, S_IFDIR | permissions, group, {}};
}

struct PlaceCase {
    const char* name;
    // From the application folder up to "/".
    std::vector<FolderFacts> facts;
    bool safe;
};

class SafePlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SafePlace, OnlyThePlayerAndRootCanChangeThePath) {
    // Every case judges on behalf of player, with playersGroup as that player's own group.
    EXPECT_EQ(isSafePlace(GetParam().facts, player, playersGroup), GetParam().safe);
}

// Entry builders for ACLs. The owning-group and mask entries carry id 0 because their tags name no
// account.
AclEntry namedUser(std::uint32_t id, std::uint16_t permissions) {
    return {aclNamedUser, permissions, id};
}
AclEntry namedGroup(std::uint32_t id, std::uint16_t permissions) {
    return {aclNamedGroup, permissions, id};
}
AclEntry owningGroup(std::uint16_t permissions) {
    return {aclOwningGroup, permissions, 0};
}
AclEntry mask(std::uint16_t permissions) {
    return {aclMask, permissions, 0};
}

// A folder of the player's with these entries besides owner and others.
FolderFacts withAcl(std::uint32_t permissions, std::vector<AclEntry> entries,
                    std::uint32_t group = sharedGroup) {
    // Builds a whole access ACL: owner rwx, an owning-group r-x entry unless the given entries
    // bring their own, the given entries, and others taken from the mode. For example, 0775 gives
    // others 5.
    FolderFacts f = folder(player, permissions, group);
    f.acl = {{aclOwner, 7, 0}};
    // Adds the default owning-group entry only when none is given, so that the list never holds
    // two.
    if (std::none_of(entries.begin(), entries.end(),
                     [](const AclEntry& e) { return e.tag == aclOwningGroup; })) {
        f.acl.push_back(owningGroup(5));
    }
    f.acl.insert(f.acl.end(), entries.begin(), entries.end());
    // Others take the low three mode bits: 0755 & 07 is 5.
    f.acl.push_back({aclOthers, static_cast<std::uint16_t>(permissions & 07), 0});
    return f;
}

const FolderFacts slash = folder(root, 0755);
// Owned by root, sticky, and writable by all, as /tmp is.
const FolderFacts tmp = folder(root, 01777);
const FolderFacts app = folder(player, 0755);

// As the cases show, the application folder and its holding folder must belong to the player or
// root and be writable by no one else, the player's own group excepted. Higher folders may be
// shared only when they are sticky and owned by root or the player. Any link, file or missing
// holding folder makes the place unsafe, and the last entry counts as "/" when judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafePlace,
    ::testing::Values(
        // ~/.local/share/vorlia/Vorlia.app
        PlaceCase{"InTheHome",
                  {app, folder(player, 0755), folder(player, 0755), folder(player, 0755),
                   folder(player, 0700), folder(root, 0755), slash},
                  true},
        // /tmp/Vorlia.app: anyone may plant Vorlia.app.old and .new beside it.
        PlaceCase{"DirectlyInTheStickyTemporaryFolder", {app, tmp, slash}, false},
        PlaceCase{"InThePlayersFolderUnderTheTemporaryFolder", {app, folder(player, 0700), tmp, slash}, true},
        PlaceCase{
            "InAnotherAccountsFolderUnderTheTemporaryFolder", {app, folder(other, 0755), tmp, slash}, false},
        PlaceCase{"HoldingFolderWritableByAGroupOfOthers", {app, folder(player, 0775), slash}, false},
        // A umask of 002 with private groups: the group is the player alone.
        PlaceCase{"WritableByThePlayersOwnGroup",
                  {app, folder(player, 0775, playersGroup), folder(player, 0775, playersGroup), slash},
                  true},
        PlaceCase{
            "WritableByThePlayersOwnGroupAndAll", {app, folder(player, 0777, playersGroup), slash}, false},
        PlaceCase{"HoldingFolderWritableByAll", {app, folder(player, 0777), slash}, false},
        PlaceCase{"HoldingFolderStickyAndShared", {app, folder(player, 01777), slash}, false},
        PlaceCase{
            "SharedFolderAboveNotSticky", {app, folder(player, 0755), folder(root, 0777), slash}, false},
        PlaceCase{"StickyFolderAboveOwnedByAnotherAccount",
                  {app, folder(player, 0755), folder(other, 01777), slash},
                  false},
        PlaceCase{"StickyFolderAboveARootFolder",
                  {app, folder(player, 0755), folder(root, 0755), tmp, slash},
                  true},
        PlaceCase{"FolderAboveOwnedByAnotherAccount",
                  {app, folder(player, 0755), folder(other, 0755), slash},
                  false},
        PlaceCase{
            "ApplicationFolderOfAnotherAccount", {folder(other, 0755), folder(player, 0755), slash}, false},
        PlaceCase{"RootsOwnFolders", {folder(root, 0755), folder(root, 0755), slash}, true},
        PlaceCase{"ALinkOnThePath", {app, {player, S_IFLNK | 0777, sharedGroup, {}}, slash}, false},
        PlaceCase{"AFileOnThePath", {app, {player, S_IFREG | 0755, sharedGroup, {}}, slash}, false},
        PlaceCase{"SlashWritableByAll", {app, folder(player, 0755), folder(root, 0777)}, false},
        PlaceCase{"NoHoldingFolder", {app}, false},
        // An access ACL: the mode's group bits show its mask.
        PlaceCase{
            "AclLetsAnotherAccountWrite", {app, withAcl(0775, {namedUser(other, 7), mask(7)}), slash}, false},
        PlaceCase{"AclLetsAnotherGroupWrite",
                  {app, withAcl(0775, {namedGroup(sharedGroup, 7), mask(7)}), slash},
                  false},
        PlaceCase{
            "AclLetsTheOwningGroupWrite", {app, withAcl(0775, {owningGroup(7), mask(7)}), slash}, false},
        PlaceCase{
            "AclLetsThePlayersOwnGroupWrite",
            {app, withAcl(0775, {owningGroup(7), namedGroup(playersGroup, 7), mask(7)}, playersGroup), slash},
            true},
        PlaceCase{"AclLetsThePlayerAndRootWrite",
                  {app, withAcl(0775, {namedUser(player, 7), namedUser(root, 7), mask(7)}), slash},
                  true},
        PlaceCase{"AclLetsAnotherAccountOnlyRead",
                  {app, withAcl(0755, {namedUser(other, 5), mask(5)}), slash},
                  true},
        PlaceCase{
            "AclMaskTakesTheWriteAway", {app, withAcl(0755, {namedUser(other, 7), mask(5)}), slash}, true},
        PlaceCase{
            "AclSharedAboveButSticky",
            {app, folder(player, 0755), withAcl(01775, {namedUser(other, 7), mask(7)}, playersGroup), slash},
            true},
        PlaceCase{
            "AclSharedAboveNotSticky",
            {app, folder(player, 0755), withAcl(0775, {namedUser(other, 7), mask(7)}, playersGroup), slash},
            false}),
    [](const auto& info) { return info.param.name; });

struct TemporaryCase {
    const char* name;
    // From the folder that holds the work folder up to "/".
    std::vector<FolderFacts> facts;
    bool safe;
};

class TemporaryFolder : public ::testing::TestWithParam<TemporaryCase> {};

TEST_P(TemporaryFolder, KeepsTheWorkFolderThePlayers) {
    // facts starts at the folder that will hold the work folder, so that folder may itself be a
    // root-owned sticky one such as tmp.
    EXPECT_EQ(isSafeTemporaryFolder(GetParam().facts, player, playersGroup), GetParam().safe);
}

// A temporary folder is accepted when it is the player's and unshared, or a sticky one owned by
// root. Anything above it must meet the same rule. A link or an empty list is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryFolder,
    ::testing::Values(
        TemporaryCase{"Tmp", {tmp, slash}, true},
        TemporaryCase{"InTheHome", {folder(player, 0700), folder(root, 0755), slash}, true},
        TemporaryCase{"RuntimeFolder", {folder(player, 0700), folder(root, 0755), slash}, true},
        TemporaryCase{"SharedNotSticky", {folder(root, 0777), slash}, false},
        TemporaryCase{"SharedWithAGroupNotSticky", {folder(player, 0775), slash}, false},
        TemporaryCase{"StickyOfAnotherAccount", {folder(other, 01777), slash}, false},
        TemporaryCase{"ThePlayersUnderASharedOne", {folder(player, 0700), folder(root, 0777), slash}, false},
        TemporaryCase{"ThePlayersUnderTmp", {folder(player, 0700), tmp, slash}, true},
        TemporaryCase{"AnotherAccountsUnderTmp", {folder(other, 0700), tmp, slash}, false},
        TemporaryCase{"AclLetsAnotherAccountWrite",
                      {withAcl(0775, {namedUser(other, 7), mask(7)}, playersGroup), slash},
                      false},
        TemporaryCase{"ALink", {{player, S_IFLNK | 0777, sharedGroup, {}}, slash}, false},
        TemporaryCase{"Nothing", {}, false}),
    [](const auto& info) { return info.param.name; });

// The attribute's bytes as the kernel keeps them: version 2, then tag,
// permissions and id of each entry, little-endian.
std::string attribute(std::uint32_t version, const std::vector<AclEntry>& entries) {
    // put appends value low byte first: put(2, 4) adds the bytes 02 00 00 00. The result is a
    // 4-byte version, then 8 bytes for each entry.
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    put(version, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

TEST(AccessAcl, EntriesFromTheAttribute) {
    // The ids round-trip as given, 0xffffffff included, for tags that name no account.
    const std::vector<AclEntry> entries = {{aclOwner, 7, 0xffffffff},
                                           {aclNamedUser, 6, 70000},
                                           {aclOwningGroup, 5, 0xffffffff},
                                           {aclMask, 7, 0xffffffff},
                                           {aclOthers, 5, 0xffffffff}};
    EXPECT_EQ(accessAclEntries(attribute(2, entries)), entries);
    // A header with no entries parses to an empty list rather than to a failure.
    EXPECT_EQ(accessAclEntries(attribute(2, {})), std::vector<AclEntry>{});
    EXPECT_FALSE(accessAclEntries(attribute(1, entries))) << "another version";
    // Eleven bytes are the 4-byte header and 7 of the first entry's 8, so one byte is missing.
    EXPECT_FALSE(accessAclEntries(attribute(2, entries).substr(0, 11))) << "an entry cut short";
    EXPECT_FALSE(accessAclEntries("")) << "no header";
}

struct GroupCase {
    const char* name;
    GroupFacts group;
    bool own;
};

class OwnGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(OwnGroup, NamedAfterThePlayerWithNoOtherMember) {
    // "ann" is the player's name for every group case.
    EXPECT_EQ(isPlayersOwnGroup(GetParam().group, "ann"), GetParam().own);
}

// A group is the player's own only when it bears the player's name and lists no member but the
// player; an empty member list also qualifies.
INSTANTIATE_TEST_SUITE_P(Cases, OwnGroup,
                         ::testing::Values(GroupCase{"PrivateGroup", {"ann", {"ann"}}, true},
                                           GroupCase{"NoMemberListed", {"ann", {}}, true},
                                           GroupCase{"AnotherName", {"users", {"ann"}}, false},
                                           // Listed, or an account whose primary group it is.
                                           GroupCase{"AnotherMember", {"ann", {"ann", "bob"}}, false}),
                         [](const auto& info) { return info.param.name; });

struct RegisterCase {
    const char* name;
    const char* folder;
    const char* temporary;
    bool registers;
};

class RegisterFrom : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterFrom, NeitherTheTemporaryFolderNorAWorkFolder) {
    EXPECT_EQ(mayRegisterFrom(GetParam().folder, GetParam().temporary), GetParam().registers);
}

// Registration is refused anywhere under the temporary folder, matched by whole path components
// ("/tmpfiles" is not under "/tmp") with or without a trailing separator, and from inside any
// folder with a work-folder name. An empty temporary folder leaves only that second check.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterFrom,
    ::testing::Values(
        RegisterCase{"Home", "/home/p/Games/Vorlia.app", "/tmp", true},
        RegisterCase{"InTheTemporaryFolder", "/tmp/Vorlia.app", "/tmp", false},
        RegisterCase{"DeepInTheTemporaryFolder", "/tmp/a/b/Vorlia.app", "/tmp", false},
        RegisterCase{"TemporaryFolderWithASeparator", "/tmp/a/Vorlia.app", "/tmp/", false},
        RegisterCase{"ANameThatOnlyBeginsLikeIt", "/tmpfiles/Vorlia.app", "/tmp", true},
        RegisterCase{"PrivateTemporaryFolder", "/run/user/1000/t/Vorlia.app", "/run/user/1000/t", false},
        RegisterCase{"WorkFolderElsewhere", "/home/p/vrl-update-0A1B/Vorlia.app", "/tmp", false},
        RegisterCase{"NoTemporaryFolder", "/home/p/Vorlia.app", "", true}),
    [](const auto& info) { return info.param.name; });

// Without a known own group, a group-writable holding folder counts as writable by others; the
// same facts pass once playersGroup is given.
TEST(SafePlaceWithoutAPrivateGroup, AGroupThatMayWriteIsAnotherWriter) {
    const std::vector<FolderFacts> facts = {app, folder(player, 0775, playersGroup), slash};
    EXPECT_FALSE(isSafePlace(facts, player, std::nullopt));
    EXPECT_TRUE(isSafePlace(facts, player, playersGroup));
}

// The prefix must open the name, match its case exactly, and be followed by at least one
// character.
TEST(WorkFolderName, ThePrefixAndMore) {
    EXPECT_TRUE(isWorkFolderName("vrl-update-0A1B"));
    EXPECT_FALSE(isWorkFolderName("vrl-update-"));
    EXPECT_FALSE(isWorkFolderName("VRL-update-0A1B"));
    EXPECT_FALSE(isWorkFolderName("my-vrl-update-0A1B"));
}

// Reads the whole file, then keeps at most its first 64 KiB, so programInterpreter is tested on a
// bounded start of a program.
std::string startOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return text.substr(0, 64 * 1024);
}

// The interpreter as this very program names it, and every way its headers
// can fail to show it.
TEST(ProgramInterpreter, ReadFromTheProgramHeaders) {
    // The running test binary; the assertions that follow require it to name an absolute
    // interpreter that exists.
    const std::string self = startOf("/proc/self/exe");
    const auto interpreter = programInterpreter(self);
    ASSERT_TRUE(interpreter);
    ASSERT_FALSE(interpreter->none);
    EXPECT_TRUE(fs::path(interpreter->path).is_absolute()) << interpreter->path;
    EXPECT_TRUE(fs::exists(interpreter->path)) << interpreter->path;

    // Finds the interpreter's name followed by its terminating NUL; at is where the name starts in
    // the bytes.
    const std::size_t at = self.find(interpreter->path + '\0');
    ASSERT_NE(at, std::string::npos);
    std::string unterminated = self;
    // Replaces the terminating NUL, so the name runs on without an end.
    unterminated[at + interpreter->path.size()] = 'x';
    EXPECT_FALSE(programInterpreter(unterminated)) << "a name without its end";
    EXPECT_FALSE(programInterpreter(self.substr(0, at))) << "the name beyond what was read";
    // Seventy bytes keep the file header but cut off the program header table it points to.
    EXPECT_FALSE(programInterpreter(self.substr(0, 70))) << "program headers beyond what was read";
    // Sixteen bytes are only the identification bytes, with no header fields after them.
    EXPECT_FALSE(programInterpreter(self.substr(0, 16)));
    EXPECT_FALSE(programInterpreter("#!/bin/sh\necho not a program\n"));
    std::string otherClass = self;
    // Index 4 holds the class, 1 for 32-bit and 2 for 64-bit; flipping it makes every later field
    // read at the wrong size.
    otherClass[4] = static_cast<char>(otherClass[4] == 1 ? 2 : 1); // EI_CLASS
    EXPECT_FALSE(programInterpreter(otherClass));
}

TEST(ProgramInterpreter, AStaticProgramNeedsNone) {
    // Debian's ldconfig is linked statically.
    if (!fs::exists("/sbin/ldconfig")) {
        GTEST_SKIP() << "no /sbin/ldconfig here";
    }
    // A static program still parses, and the result says it needs no interpreter, which differs
    // from a failure to parse.
    const auto interpreter = programInterpreter(startOf("/sbin/ldconfig"));
    ASSERT_TRUE(interpreter);
    EXPECT_TRUE(interpreter->none);
}

} // namespace
} // namespace vorlia
