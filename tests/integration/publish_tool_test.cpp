// The publisher's tool, run as the real executable, and the launcher's own
// check over what it writes.
#include "base/files.hpp"
#include "rules/manifest.hpp"
#include "support/temp_folder.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlia {
namespace {

namespace fs = std::filesystem;

const std::string base = "https://vorlia.example/download/";
// Not ASCII, so that a command line read through the locale's character set would lose it.
const std::string notes = "Faster loading \xe2\x80\x94 caf\xc3\xa9 \xe2\x9c\x93";

// status stays -1 when the tool could not be started or did not end by exiting, so any expected
// exit status of 0, 1 or 2 then fails.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built tool at its full path under VORLIA_BINARY_DIR with the given words as its argv,
// with no shell between, so arguments with spaces, quotes or non-ASCII bytes reach it exactly as
// written. It waits for the tool to end and captures both output streams.
ToolRun publish(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(VORLIA_BINARY_DIR) + "/tools/vorlia-publish"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) {
        // data() gives the non-const char* that g_spawn_sync wants; it points into argv's strings,
        // which live until this function returns.
        raw.push_back(a.data());
    }
    // g_spawn_sync reads argv up to a null pointer.
    raw.push_back(nullptr);
    char* out = nullptr;
    char* err = nullptr;
    int wait = 0;
    GError* error = nullptr;
    ToolRun run;
    // Without G_SPAWN_SEARCH_PATH the program is taken from argv[0] as a path, not looked up on
    // PATH. The null working folder and environment make the tool inherit the test's own.
    if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait,
                      &error)) {
        // A failed start is recorded as a test failure and gives back the default ToolRun: status
        // -1 and empty output.
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return run;
    }
    // WEXITSTATUS means something only after WIFEXITED, so a tool killed by a signal reports -1
    // instead.
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    run.out = out;
    run.err = err;
    // g_spawn_sync allocated both buffers; they have already been copied into run.
    g_free(out);
    g_free(err);
    return run;
}

std::string readAll(const fs::path& path) {
    // A missing or unreadable file reads as empty, so the checks that follow fail on its content
    // rather than stopping here.
    return readFile(path).value_or("");
}

void writeAll(const fs::path& path, const std::string& text) {
    // Binary mode writes the bytes as given. The temporary stream is flushed and closed when this
    // statement ends, before any later read.
    std::ofstream(path, std::ios::binary) << text;
}

// Skips blank lines and lines starting with '#' and returns the first remaining line, which the
// tests treat as the key's own text.
std::string firstKeyLine(const fs::path& path) {
    std::istringstream lines(readAll(path));
    std::string line;
    // The loop body is empty; the condition does all the work.
    while (std::getline(lines, line) && (line.empty() || line[0] == '#')) {
    }
    return line;
}

class PublishTool : public ::testing::Test {
  protected:
    PublishTool() {
        secret = dir / "manifest.key";
        publicKey = dir / "manifest.pub";
        archive = dir / "Vorlia-2.0.zip";
        manifest = dir / "version.json";
        signature = dir / "version.json.sig";
        // The literal holds 47 visible bytes. Asking for 48 also takes its terminating zero byte,
        // which is why the decoded size is checked against 48.
        writeAll(archive, std::string("PK\x03\x04 not really an archive, but bytes to digest", 48));
    }

    // keygen, then manifest with every content option, then sign. sign is given no --out, so it
    // writes to version.json.sig, the path held in `signature`. ASSERT_* here ends only this
    // helper, so a caller carries on after a failure.
    void makeSignedPair() {
        ASSERT_EQ(publish({"keygen", secret, publicKey}).status, 0);
        const ToolRun made =
            publish({"manifest", "--archive", archive, "--version", "2.0", "--min", "1.5", "--url",
                     base + "Vorlia-2.0.zip", "--notes", notes, "--base-url", base, "--out", manifest});
        ASSERT_EQ(made.status, 0) << made.err;
        const ToolRun signedRun = publish({"sign", secret, manifest});
        ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    }

    std::optional<UpdateManifest> launcherReads(const std::string& sig, const std::string& body) {
        // The launcher's own check, given one trusted key (the first key line of manifest.pub) and
        // the same base the tool is given. An empty optional means it refused the pair.
        return verifiedManifest(sig, body, {firstKeyLine(publicKey)}, base);
    }

    // folder must stay declared before dir, because dir is initialised from it in declaration
    // order.
    test::TempFolder folder;
    const fs::path dir = folder.path();
    fs::path secret, publicKey, archive, manifest, signature;
};

// A name that looks free to a check but is taken when the file is made (a
// dangling link here) is never written through or replaced, and no half of a
// pair stays behind.
TEST_F(PublishTool, KeygenMakesItsFilesNewOrNotAtAll) {
    // The link target is never created, so its appearing would mean a write went through the link.
    const fs::path elsewhere = dir / "elsewhere";
    for (const bool secretTaken : {true, false}) {
        const fs::path taken = secretTaken ? secret : publicKey;
        // The link dangles, so fs::exists on it is false: the name looks free to a check made
        // before the file is created.
        fs::create_symlink(elsewhere, taken);
        const ToolRun run = publish({"keygen", secret, publicKey});
        EXPECT_EQ(run.status, 1) << secretTaken;
        EXPECT_NE(run.err.find("already exists; keygen never overwrites a key"), std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::is_symlink(taken));
        // symlink_status counts even a dangling link left behind as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(secretTaken ? publicKey : secret))) << "half a pair left";
        EXPECT_FALSE(fs::exists(elsewhere)) << "written through the link";
        // Removes the link itself, so the next round and the final keygen start from free names.
        fs::remove(taken);
    }
    // With both names free, keygen succeeds. Its secret key must have exactly owner read and
    // write, with nothing for group or others.
    ASSERT_EQ(publish({"keygen", secret, publicKey}).status, 0);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PublishTool, RoundTripIsAcceptedByTheLauncher) {
    makeSignedPair();
    const ToolRun verified = publish({"verify", publicKey, manifest, signature, "--base-url", base});
    EXPECT_EQ(verified.status, 0) << verified.err;

    // The signature file: 88 base64 characters on one line.
    const std::string sig = readAll(signature);
    // A 64-byte signature in base64 is 22 groups of four characters, 88 in all. Since 64 = 21×3 +
    // 1, the last group carries two '=' characters. With the newline that makes 89 bytes.
    ASSERT_EQ(sig.size(), 89u);
    // The last three bytes are the two padding characters and the line break.
    EXPECT_EQ(sig.substr(86), "==\n");

    const auto decoded = launcherReads(sig, readAll(manifest));
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->platform);
    // A byte-for-byte match with the non-ASCII notes shows the text passed through argv, the
    // manifest and the decoder unchanged.
    EXPECT_EQ(decoded->notes, notes);
    EXPECT_EQ(decoded->platform->version, "2.0");
    EXPECT_EQ(decoded->platform->min, "1.5");
    EXPECT_EQ(decoded->platform->url, base + "Vorlia-2.0.zip");
    EXPECT_EQ(decoded->platform->size, 48);
    // The digest is the archive's, computed independently here.
    const std::string bytes = readAll(archive);
    unsigned char digest[crypto_hash_sha256_BYTES];
    // libsodium computes the digest here independently of the tool. sodium_bin2hex writes
    // lowercase hex plus a terminator, so hex holds 64 characters and a zero.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    EXPECT_EQ(decoded->platform->sha256, hex);

    // The secret key is readable by its owner only.
    struct stat info {};
    ASSERT_EQ(stat(secret.c_str(), &info), 0);
    // Masking with 0777 drops the file-type and special bits, leaving only the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PublishTool, AOneByteChangeToEitherFileIsRefusedByBoth) {
    makeSignedPair();
    const std::string body = readAll(manifest);
    const std::string sig = readAll(signature);
    const fs::path changedManifest = dir / "changed.json";
    const fs::path changedSignature = dir / "changed.json.sig";
    // The changed pair goes to files of its own, so version.json and its signature stay good for
    // the next case. Each change must be refused twice: by the tool's verify (exit 1, "refused" on
    // standard error) and by the launcher's check.
    const auto refusedByBoth = [&](const std::string& m, const std::string& s) {
        writeAll(changedManifest, m);
        writeAll(changedSignature, s);
        const ToolRun run = publish({"verify", publicKey, changedManifest, changedSignature});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
        EXPECT_FALSE(launcherReads(s, m));
    };
    // Four manifest positions: the first byte, the middle byte, the first "2.0" in the body, and
    // the last byte. XOR with 0x01 flips the lowest bit, so each byte always changes.
    for (const std::size_t at : {std::size_t(0), body.size() / 2, body.find("2.0"), body.size() - 1}) {
        std::string m = body;
        m[at] = static_cast<char>(m[at] ^ 0x01);
        SCOPED_TRACE("manifest byte " + std::to_string(at));
        refusedByBoth(m, sig);
    }
    // Within the base64 text (the line break after it is white space, which is trimmed).
    for (const std::size_t at : {std::size_t(0), std::size_t(43), std::size_t(85), std::size_t(87)}) {
        std::string s = sig;
        // 'A' becomes 'B' and any other character becomes 'A', so the byte always changes.
        s[at] = s[at] == 'A' ? 'B' : 'A';
        SCOPED_TRACE("signature byte " + std::to_string(at));
        refusedByBoth(body, s);
    }
}

// Signing with the development key works, for the demo and the tests, but
// says on standard error that no player's launcher trusts it; the
// publisher's own key signs without a word there.
TEST_F(PublishTool, SigningWithTheDevelopmentKeyWarns) {
    makeSignedPair();
    // The adjacent literals are joined at compile time into one path inside the source tree.
    const std::string developmentKey = VORLIA_SOURCE_DIR "/tests/fixtures/DEV-ONLY-manifest-signing.key";
    const struct {
        std::string key;
        bool warns;
    } cases[] = {{developmentKey, true}, {secret.string(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Signing to a separate file leaves version.json.sig as makeSignedPair wrote it.
        const ToolRun run = publish({"sign", c.key, manifest, "--out", dir / "signed.sig"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(dir / "signed.sig"));
        // The warning's presence is compared to c.warns, so the publisher's key fails the check if
        // it warns too.
        EXPECT_EQ(run.err.find("warning: signed with the development key") != std::string::npos, c.warns)
            << run.err;
        // Removing the file lets the exists check in the next case prove that this case wrote it.
        fs::remove(dir / "signed.sig");
    }
}

TEST_F(PublishTool, MergesEntriesForSeveralPlatforms) {
    makeSignedPair();
    // --merge writes into the existing version.json. It adds the linux-someotherarch entry and
    // keeps the native entry and the notes, as the launcher's read at the end shows.
    const ToolRun other =
        publish({"manifest", "--archive", archive, "--version", "2.0", "--url", base + "Vorlia-2.0-arm.zip",
                 "--platform", "linux-someotherarch", "--merge", "--out", manifest});
    ASSERT_EQ(other.status, 0) << other.err;
    // Merging changed the manifest's bytes, so it is signed again before verifying.
    ASSERT_EQ(publish({"sign", secret, manifest}).status, 0);
    const ToolRun verified = publish({"verify", publicKey, manifest, signature, "--base-url", base});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("linux-someotherarch: version 2.0"), std::string::npos) << verified.out;
    // Each --platform is checked, not only the last one given.
    const std::string native(platformEntryKey);
    const ToolRun both = publish({"verify", publicKey, manifest, signature, "--platform",
                                  "linux-someotherarch", "--platform", native});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("linux-someotherarch: version 2.0"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find(native + ": version 2.0"), std::string::npos) << both.out;
    // The launcher takes only its own platform's entry, so it still sees the first archive's URL,
    // not the added one.
    const auto decoded = launcherReads(readAll(signature), readAll(manifest));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->platform->url, base + "Vorlia-2.0.zip");
    EXPECT_EQ(decoded->notes, notes);
}

// A publisher moving to a new key checks a release against every key its
// launchers trust: the old key and the new one, as the launcher is built.
TEST_F(PublishTool, VerifiesAgainstSeveralKeysAndNamesTheSigner) {
    makeSignedPair();
    // An older key pair that also signs this manifest, and a stranger's pair that signs nothing.
    const std::string oldSecret = (dir / "old.key").string(), oldPk = (dir / "old.pub").string();
    const std::string strangerPk = (dir / "stranger.pub").string();
    ASSERT_EQ(publish({"keygen", oldSecret, oldPk}).status, 0);
    ASSERT_EQ(publish({"keygen", (dir / "stranger.key").string(), strangerPk}).status, 0);
    const std::string oldSignature = (dir / "old.json.sig").string();
    ASSERT_EQ(publish({"sign", oldSecret, manifest, "--out", oldSignature}).status, 0);
    const std::string newPk = publicKey.string();
    // Key texts serve both as arguments given in place of key files and as the signer name verify
    // prints.
    const std::string newKey = firstKeyLine(publicKey), oldKey = firstKeyLine(oldPk);
    const std::string bothInOneFile = (dir / "both.pub").string();
    // Two key files joined into one, which verify must refuse rather than pick either key.
    writeAll(bothInOneFile, readAll(oldPk) + readAll(newPk));

    const struct {
        const char* name;
        std::string keys;
        std::string sig;
        int status;
        std::string said; // on standard output when verified, else on standard error
    } cases[] = {
        {"signed by the second of two key files", oldPk + "," + newPk, signature, 0, "signed with " + newKey},
        {"signed by the first of two key files", oldPk + "," + newPk, oldSignature, 0,
         "signed with " + oldKey},
        {"a key's text beside a key file", oldKey + "," + newPk, signature, 0, "signed with " + newKey},
        {"signed by neither", oldPk + "," + strangerPk, signature, 1,
         "does not match the manifest and any of the 2"},
        {"an empty item at the end", newPk + ",", signature, 1, "empty item"},
        {"an empty item at the start", "," + newPk, signature, 1, "empty item"},
        {"a malformed key beside the signer's", newPk + ",not-a-key", signature, 1,
         "not-a-key is neither a public key file nor a public key"},
        {"two keys in one file", bothInOneFile, signature, 1, "holds more than one key"},
    };
    for (const auto& c : cases) {
        // Keys are given as one comma-separated argument.
        const ToolRun run = publish({"verify", c.keys, manifest, c.sig, "--base-url", base});
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        // On success the signer's name is looked for on standard output; on refusal the message is
        // looked for on standard error.
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.said), std::string::npos) << c.name << "\n"
                                                                                       << run.out << run.err;
    }
}

// One wrong invocation: 2 is expected for wrong usage and 1 for a refusal, as the help text's exit
// status line states.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

TEST_F(PublishTool, EveryBadInputGetsAClearMessageAndAnExitStatus) {
    makeSignedPair();
    const std::string m = manifest, s = signature, sk = secret, pk = publicKey, a = archive;
    const std::string notJson = (dir / "not.json").string();
    writeAll(notJson, "version: 2.0\n");
    const std::string noEntry = (dir / "noentry.json").string();
    // The only key, "mac", is not a platform entry name, as the bad platform name case below
    // shows.
    writeAll(noEntry, "{\"mac\": {\"version\": \"2\"}}\n");
    const std::string badEntry = (dir / "badentry.json").string();
    // The version is a number, not a string, so the launcher's decoder refuses this entry.
    writeAll(badEntry, "{\"linux-x86_64\": {\"version\": 2, \"url\": \"https://x/\", \"sha256\": \"0\"}}\n");
    const std::string repeated = (dir / "repeated.json").string();
    // Two sha256 keys in one entry; sign must refuse the repetition rather than keep either value.
    writeAll(repeated, "{\"linux-x86_64\": {\"version\": \"2\", \"url\": \"" + base +
                           "V.zip\", \"sha256\": \"00\", \"sha256\": \"11\"}}\n");
    const std::string climbing = (dir / "climbing.json").string();
    // %2e%2e is a percent-encoded "..". sign accepts this manifest (next lines), so only verify
    // given --base-url catches the climb.
    writeAll(climbing, "{\"linux-x86_64\": {\"version\": \"2\", \"url\": \"" + base +
                           "%2e%2e/V.zip\", \"sha256\": \"00\"}}\n");
    const std::string climbingSig = (dir / "climbing.json.sig").string();
    ASSERT_EQ(publish({"sign", secret, climbing, "--out", climbingSig}).status, 0);
    const std::string badNotes = (dir / "notes.txt").string();
    // 0xE9 on its own, followed by a line break, is not a valid UTF-8 sequence.
    writeAll(badNotes, "caf\xe9\n");
    const std::string otherPk = (dir / "other.pub").string();
    ASSERT_EQ(publish({"keygen", (dir / "other.key").string(), otherPk}).status, 0);
    // Every manifest case below fails, so this file must never appear.
    const std::string out = (dir / "out.json").string();
    const std::string url = base + "V.zip";
    const BadCase cases[] = {
        {"no command", {}, 2, "usage"},
        {"unknown command", {"publish"}, 2, "unknown command publish"},
        {"unknown option", {"sign", sk, m, "--force"}, 2, "Unknown option --force"},
        {"another command's option", {"verify", pk, m, s, "--out", out}, 2, "Unknown option --out"},
        {"option without value", {"manifest", "--archive"}, 2, "Missing argument for --archive"},
        {"positional for manifest", {"manifest", a}, 2, "manifest takes only options"},
        {"too few for verify",
         {"verify", pk, m},
         2,
         "verify needs PUBLIC-KEY[,PUBLIC-KEY...] MANIFEST-FILE SIGNATURE-FILE"},
        {"missing option", {"manifest", "--archive", a, "--version", "2", "--out", out}, 2, "missing --url"},
        {"keygen over an existing key", {"keygen", sk, (dir / "new.pub").string()}, 1, "never overwrites"},
        {"archive missing",
         {"manifest", "--archive", (dir / "none.zip").string(), "--version", "2", "--url", url, "--out", out},
         1,
         "cannot read the archive"},
        {"version with a letter",
         {"manifest", "--archive", a, "--version", "v2.0", "--url", url, "--out", out},
         1,
         "not a dotted version"},
        {"version with an empty piece",
         {"manifest", "--archive", a, "--version", "2..0", "--url", url, "--out", out},
         1,
         "not a dotted version"},
        {"min above version",
         {"manifest", "--archive", a, "--version", "2.0", "--min", "2.1", "--url", url, "--out", out},
         1,
         "newer than --version"},
        {"url over http",
         {"manifest", "--archive", a, "--version", "2", "--url", "http://vorlia.example/download/V.zip",
          "--out", out},
         1,
         "not an https URL"},
        {"url outside the base",
         {"manifest", "--archive", a, "--version", "2", "--url", "https://cdn.example/V.zip", "--base-url",
          base, "--out", out},
         1,
         "does not begin with --base-url"},
        {"url climbing out of the base",
         {"manifest", "--archive", a, "--version", "2", "--url", base + "../V.zip", "--base-url", base,
          "--out", out},
         1,
         "climbs out of --base-url"},
        {"bad platform name",
         {"manifest", "--archive", a, "--version", "2", "--url", url, "--platform", "mac", "--out", out},
         1,
         "not a platform entry name"},
        {"notes not UTF-8",
         {"manifest", "--archive", a, "--version", "2", "--url", url, "--notes-file", badNotes, "--out", out},
         1,
         "not UTF-8"},
        {"sign with the public key", {"sign", pk, m}, 1, "not a manifest signing key"},
        {"sign a file that is not JSON", {"sign", sk, notJson}, 1, "not a JSON object"},
        {"sign a manifest without a platform entry", {"sign", sk, noEntry}, 1, "no platform entry"},
        {"sign a manifest the launcher cannot decode",
         {"sign", sk, badEntry},
         1,
         "\"version\" is not a string"},
        {"sign a manifest with a repeated key", {"sign", sk, repeated}, 1, "appears twice"},
        {"verify an archive URL climbing out of the base",
         {"verify", pk, climbing, climbingSig, "--base-url", base},
         1,
         "climbs out of"},
        {"verify with another key", {"verify", otherPk, m, s}, 1, "does not match"},
        {"verify with no key",
         {"verify", "not-a-key", m, s},
         1,
         "neither a public key file nor a public key"},
        {"verify a swapped pair", {"verify", pk, s, m}, 1, "not one line of standard base64"},
        {"verify an archive outside the base",
         {"verify", pk, m, s, "--base-url", "https://other.example/"},
         1,
         "does not begin with https://other.example/"},
        {"verify a missing file",
         {"verify", pk, m, (dir / "none.sig").string()},
         1,
         "cannot read the signature"},
    };
    // Each case is checked for both its exit status and its message on standard error.
    for (const auto& c : cases) {
        const ToolRun run = publish(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    }
    // Nothing was written in place of good files.
    EXPECT_FALSE(fs::exists(out));
    // The original pair still verifies, so no refused case replaced version.json or its signature.
    EXPECT_EQ(publish({"verify", pk, m, s}).status, 0);
}

TEST(PublishToolHelp, EachCommandDescribesItsArgumentsAndOptions) {
    struct HelpCase {
        std::string command;
        std::vector<std::string> shown;
    };
    const HelpCase cases[] = {
        {"keygen", {"SECRET-KEY-FILE PUBLIC-KEY-FILE", "never overwritten"}},
        {"public-key", {"SECRET-KEY-FILE"}},
        {"manifest",
         {"--archive=FILE", "--version=V", "--url=URL", "--out=FILE", "--min=V", "--notes=TEXT",
          "--notes-file=FILE", "--size-unknown", "--platform=NAME", "--base-url=URL", "--merge"}},
        {"sign", {"SECRET-KEY-FILE MANIFEST-FILE", "--out=FILE"}},
        {"verify",
         {"PUBLIC-KEY[,PUBLIC-KEY...] MANIFEST-FILE SIGNATURE-FILE", "separated by commas", "--platform=NAME",
          "--base-url=URL"}},
    };
    for (const auto& c : cases) {
        // Both spellings must print to standard output, leave standard error empty and exit 0.
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(c.command + " " + help);
            const ToolRun run = publish({c.command, help});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            // The trailing space makes sure the usage line names this command itself, not a longer
            // word starting with it.
            EXPECT_NE(run.out.find("vorlia-publish " + c.command + " "), std::string::npos) << run.out;
            for (const std::string& text : c.shown) {
                EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
            }
            EXPECT_NE(run.out.find("Exit status: 0 done, 1 refused, 2 wrong usage"), std::string::npos);
        }
    }
    // The whole tool's usage names every command.
    const ToolRun all = publish({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const auto& c : cases) {
        EXPECT_NE(all.out.find("vorlia-publish " + c.command + " "), std::string::npos) << all.out;
    }
}

} // namespace
} // namespace vorlia
