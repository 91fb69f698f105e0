// vorlia-publish: the publisher's tool for the signed update manifest.
//
//   keygen SECRET-KEY-FILE PUBLIC-KEY-FILE
//   public-key SECRET-KEY-FILE
//   manifest --archive FILE --version V --url URL [--min V] [--notes TEXT | --notes-file FILE]
//            [--size-unknown] [--platform NAME] [--base-url URL] [--merge] --out version.json
//   sign SECRET-KEY-FILE version.json [--out version.json.sig]
//   verify PUBLIC-KEY[,PUBLIC-KEY...] version.json version.json.sig [--platform NAME]... [--base-url URL]
//
// Exit status: 0 done, 1 refused (bad input, a file that does not verify), 2 wrong usage.
#include "base/expected.hpp"
#include "base/files.hpp"
#include "base/handle.hpp"
#include "rules/manifest.hpp"
#include "rules/url_text.hpp"
#include "rules/version.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using vorlia::decodeBase64Strict;
using vorlia::encodeBase64;

namespace {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
// The prefix every platform entry key starts with; checkPlatform requires it and platformKeys uses
// it to pick the entries out of a manifest.
constexpr std::string_view platformPrefix = "linux-";
// Shown as the description at the end of each command's --help text, so every command's help
// states the same three exit codes as main returns.
constexpr const char* exitStatusText = "Exit status: 0 done, 1 refused, 2 wrong usage.";

// Why a command ends before its work: the exit status and what to tell the
// publisher. A help asked for ends a command too, with status 0 and the help.
struct Stop {
    // One of exitDone, exitRefused or exitUsage; main returns it as the process status, and with
    // exitUsage also prints the general usage.
    int status;
    std::string message;
};

// A command's outcome: empty (or a value) when it went on, or the Stop that ends it; the commands
// chain their steps with and_then and map, so the first Stop skips every later step.
template <class T = void> using Result = vorlia::expected<T, Stop>;

// Status 1: the input was understood but cannot be accepted, such as a key that does not decode or
// a file that cannot be read.
vorlia::unexpected<Stop> refused(std::string message) {
    return vorlia::unexpected(Stop{exitRefused, std::move(message)});
}
// Status 2: the command line itself is wrong; main adds the general usage after the message.
vorlia::unexpected<Stop> usage(std::string message) {
    return vorlia::unexpected(Stop{exitUsage, std::move(message)});
}

// One command's command line, parsed by GLib into the command's own values.
class CommandLine {
  public:
    // `parameters` is the text after the program name in the help's usage line and may be null
    // (manifest passes null); `summary` is shown above the options.
    CommandLine(std::string command, const char* parameters, const char* summary)
        : command_(std::move(command)), parameters_(parameters), summary_(summary) {}

    // Values are taken as the bytes given (GLib's "filename" kind): its "string" kind converts from the
    // locale's character set, which for this tool is plain ASCII, and would refuse notes such as "café".
    // What must be UTF-8 is checked by the command itself.
    void text(const char* name, const char* value, std::string help, std::optional<std::string>& into) {
        options_.push_back(
            Option{name, G_OPTION_ARG_FILENAME, value, std::move(help), &into, nullptr, nullptr});
    }
    // Each use of the option adds one value, in the order given, to `into`.
    void list(const char* name, const char* value, std::string help, std::vector<std::string>& into) {
        options_.push_back(
            Option{name, G_OPTION_ARG_FILENAME_ARRAY, value, std::move(help), nullptr, &into, nullptr});
    }
    // `into` becomes true if the option was given, false otherwise.
    void flag(const char* name, std::string help, bool& into) {
        options_.push_back(
            Option{name, G_OPTION_ARG_NONE, nullptr, std::move(help), nullptr, nullptr, &into});
    }

    // The `count` positional arguments, once the options are in their places; any other count is
    // the usage error `wrongCount`. `arguments` starts with the command's name and ends with a null
    // pointer, as main's argv does.
    Result<std::vector<std::string>> parse(char** arguments, std::size_t count, std::string_view wrongCount) {
        // Both are filled in by GLib during parsing: `help` by the built-in --help and -h entry,
        // `positional` by the G_OPTION_REMAINING entry.
        gboolean help = FALSE;
        gchar** positional = nullptr;
        std::vector<GOptionEntry> entries;
        for (Option& o : options_) {
            // Exactly one of text, list and flag is set, chosen by which of the three methods
            // added the option, and that picks the raw field GLib writes into; the entries hold
            // addresses into options_, so no option may be added while parsing.
            gpointer data = o.text != nullptr   ? static_cast<gpointer>(&o.rawText)
                            : o.list != nullptr ? static_cast<gpointer>(&o.rawList)
                                                : static_cast<gpointer>(&o.rawFlag);
            entries.push_back(GOptionEntry{o.name, 0, 0, o.kind, data, o.help.c_str(), o.value});
        }
        // Declared here rather than left to GLib, so that asking for help comes back as an outcome
        // instead of ending the process.
        entries.push_back(GOptionEntry{"help", 'h', 0, G_OPTION_ARG_NONE, &help, "Show this help", nullptr});
        // Collects every argument that is not an option, such as the two file names in "sign
        // key.sec version.json --out v.sig".
        entries.push_back(GOptionEntry{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &positional,
                                       nullptr, nullptr});
        // GLib reads the entries up to this all-zero one.
        entries.push_back(GOptionEntry{});

        // Owned by the handle, so the context is freed on every return below.
        const vorlia::Handle<GOptionContext> context = vorlia::adopt(g_option_context_new(parameters_));
        // The help is printed by main like every other outcome, not by GLib ending the process.
        g_option_context_set_help_enabled(context.get(), FALSE);
        g_option_context_set_summary(context.get(), summary_);
        g_option_context_set_description(context.get(), exitStatusText);
        g_option_context_add_main_entries(context.get(), entries.data(), nullptr);
        // The help's usage line names the program; here that is the tool and its command.
        g_set_prgname(("vorlia-publish " + command_).c_str());

        // A copy, because GLib rewrites the array it parses, removing the arguments it used; the
        // caller's argv stays as it was.
        gchar** strv = g_strdupv(arguments);
        GError* raw = nullptr;
        // Nothing is returned before the copying below, so whatever GLib allocated is taken over
        // and freed on each path, even when the parse fails.
        const bool parsed = g_option_context_parse_strv(context.get(), &strv, &raw);
        // What GLib left of the copied array, kept only so that it is freed.
        const vorlia::Handle<char*> left = vorlia::adopt(strv);
        const vorlia::Handle<GError> error = vorlia::adopt(raw);
        // GLib leaves nothing of its own behind when parsing fails, and hands over what it filled in.
        const vorlia::Handle<char*> rest = vorlia::adopt(positional);
        for (Option& o : options_) {
            // Reset to null so that the raw fields never hold a pointer already freed if parse is
            // called again.
            const vorlia::GText text = vorlia::adopt(std::exchange(o.rawText, nullptr));
            const vorlia::Handle<char*> list = vorlia::adopt(std::exchange(o.rawList, nullptr));
            // A text option not given leaves `into` as it was, so an absent option stays
            // std::nullopt.
            if (text) {
                *o.text = text.get();
            }
            // Appended, not assigned: values already in the list stay in front of those parsed
            // now.
            for (gchar** item = list.get(); item != nullptr && *item != nullptr; ++item) {
                o.list->push_back(*item);
            }
            if (o.flag != nullptr) {
                *o.flag = o.rawFlag != FALSE;
            }
        }
        // Checked only after the copying, so the values already taken over are freed even on a
        // usage error.
        if (!parsed) {
            return usage(error->message);
        }
        // Help ends the command with status 0 and the help text as the message, which main prints
        // to standard output.
        if (help) {
            const vorlia::GText text = vorlia::adopt(g_option_context_get_help(context.get(), TRUE, nullptr));
            return vorlia::unexpected(Stop{exitDone, text.get()});
        }
        std::vector<std::string> result;
        for (gchar** item = rest.get(); item != nullptr && *item != nullptr; ++item) {
            result.emplace_back(*item);
        }
        // Example: "keygen a.key" gives one positional where keygen asks for two, so this returns
        // the usage error `wrongCount` and main exits with status 2.
        if (result.size() != count) {
            return usage(std::string(wrongCount));
        }
        return result;
    }

  private:
    struct Option {
        const char* name;
        GOptionArg kind;
        const char* value;
        std::string help;
        // Where the parsed value goes; these three pointers refer to the caller's variables, which
        // must outlive the call to parse.
        std::optional<std::string>* text;
        std::vector<std::string>* list;
        bool* flag;
        // What GLib fills in.
        gchar* rawText = nullptr;
        gchar** rawList = nullptr;
        gboolean rawFlag = FALSE;
    };

    // Appended to "vorlia-publish " as the program name GLib shows in the help.
    std::string command_;
    const char* parameters_;
    const char* summary_;
    std::vector<Option> options_;
};

// `what` names the file in the message, such as "cannot read the manifest: ...".
Result<std::string> readNamed(const fs::path& path, std::string_view what) {
    auto text = vorlia::readFile(path);
    if (!text) {
        return refused("cannot read the " + std::string(what) + ": " + text.error());
    }
    return std::move(*text);
}

// Through a temporary file and a rename, so that a failed write never leaves a
// half-written file in place of a good one. Files for publishing get the usual
// mode (0666 less the umask); the secret key is its owner's alone.
Result<> writeNamed(const fs::path& path, std::string_view text, int mode = 0666) {
    // The file ends up with `mode`, as the comment above says; the temporary file and rename are
    // done by writeFileAtomically.
    if (auto written = vorlia::writeFileAtomically(path, text, mode); !written) {
        return refused("cannot write " + path.string() + ": " + written.error());
    }
    return {};
}

// A key file made new and written whole, or not at all: the file must not
// exist yet, not even as a dangling link, at the moment it is made, so that
// one that appeared since any check is never replaced. A file this made and
// could not fill is removed again.
Result<> writeNewKeyFile(const fs::path& path, std::string_view text, int mode) {
    // O_EXCL with O_CREAT fails with EEXIST if anything, including a dangling link, is already at
    // the path; the secret key is made with mode 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return refused(path.string() + " already exists; keygen never overwrites a key");
        }
        return refused("cannot write " + path.string() + ": " + g_strerror(error));
    }
    std::string_view left = text;
    int error = 0;
    // Each write may take only part of the text; the loop goes on with the rest until all is
    // written or an error other than an interrupted call is seen.
    while (!left.empty() && error == 0) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        // A write interrupted by a signal (EINTR) is retried; a write that returns 0 leaves `left`
        // as it was and is tried again.
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            left.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // fsync and close run even after a write error, so the descriptor is closed on every path;
    // only the first error is kept for the message.
    if (::fsync(fd) != 0 && error == 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // The file was made by this call, so removing it leaves nothing where a key was meant to be;
    // keygen can then be run again with the same paths.
    if (error != 0) {
        ::unlink(path.c_str());
        return refused("cannot write " + path.string() + ": " + g_strerror(error));
    }
    return {};
}

// The lines that are neither empty nor comments, without surrounding white space.
std::vector<std::string> keyLines(const std::string& text) {
    // Keys are read line by line, so a key file may start with a comment such as keygen's "#
    // Vorlia manifest signing key" line.
    std::istringstream lines(text);
    std::vector<std::string> found;
    std::string line;
    while (std::getline(lines, line)) {
        // A trailing carriage return counts as white space, so files with CRLF line ends read the
        // same.
        const auto first = line.find_first_not_of(" \t\r");
        // A line starting with '#' after leading white space is a comment; a line of only white
        // space is empty.
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        // Never npos here: the line holds at least the character found at `first`.
        const auto last = line.find_last_not_of(" \t\r");
        found.push_back(line.substr(first, last - first + 1));
    }
    return found;
}

// The first of them, or nothing.
std::string keyLine(const std::string& text) {
    auto lines = keyLines(text);
    return lines.empty() ? std::string() : std::move(lines.front());
}

struct SecretKey {
    std::vector<unsigned char> bytes; // libsodium's 64-byte form: seed, then public key
    // The last 32 of the 64 bytes are the public key, so it is read from the secret key without
    // deriving it again.
    std::string publicKeyBase64() const {
        return encodeBase64(bytes.data() + crypto_sign_SEEDBYTES, crypto_sign_PUBLICKEYBYTES);
    }
};

// `path` is used only in messages; `text` is the file's content.
Result<SecretKey> secretKeyOf(const fs::path& path, const std::string& text) {
    // Only the first key line counts; an empty or missing one decodes to nothing or to a wrong
    // size, and both are refused below.
    const auto bytes = decodeBase64Strict(keyLine(text));
    if (!bytes || bytes->size() != crypto_sign_SECRETKEYBYTES) {
        return refused(path.string() +
                       " is not a manifest signing key (one line: base64 of 64 bytes, as keygen writes)");
    }
    // The public half must belong to the seed, or signatures would not verify.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    // Regenerates the full 64-byte form from the 32-byte seed at the start of the given key, so
    // that its second half can be compared with the public half in the file.
    crypto_sign_seed_keypair(publicKey, secret, bytes->data());
    // sodium_memcmp compares the whole 64 bytes and returns 0 only if they match; any difference
    // lies in the public half, since the first half is the seed itself.
    const bool matches = sodium_memcmp(secret, bytes->data(), sizeof secret) == 0;
    // The derived copy of the secret is wiped before returning.
    sodium_memzero(secret, sizeof secret);
    if (!matches) {
        return refused(path.string() + " is damaged: its public half does not belong to its secret half");
    }
    return SecretKey{*bytes};
}

// Reads the file, then checks it with secretKeyOf; a read failure stops before any decoding.
Result<SecretKey> loadSecretKey(const fs::path& path) {
    return readNamed(path, "secret key").and_then([&path](const std::string& text) {
        return secretKeyOf(path, text);
    });
}

// The one key line of a public key file.
Result<std::string> publicKeyLine(const std::string& file, const std::string& text) {
    // Empty lines and comments are not keys, so a public key file may carry a comment line.
    const auto lines = keyLines(text);
    // A second key would otherwise be passed over unseen.
    if (lines.size() > 1) {
        return refused(file + " holds more than one key; give one file per key, separated by commas");
    }
    return lines.empty() ? std::string() : lines.front();
}

// `argument` is a path or the base64 key itself; a path to a regular file wins, anything else is
// taken as the key text.
Result<std::string> loadPublicKey(const std::string& argument) {
    std::error_code error;
    // The error_code overload of is_regular_file does not throw; a failed check counts as not a
    // file, so the argument is decoded as a key.
    const Result<std::string> text =
        fs::is_regular_file(argument, error)
            ? readNamed(argument, "public key").and_then([&argument](const std::string& file) {
                  return publicKeyLine(argument, file);
              })
            : argument;
    // Both forms end in the same check: base64 that decodes to exactly 32 bytes, the public key
    // size; the text is kept as given, not decoded.
    return text.and_then([&argument](const std::string& key) -> Result<std::string> {
        const auto bytes = decodeBase64Strict(key);
        if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) {
            return refused(argument + " is neither a public key file nor a public key (base64 of 32 bytes)");
        }
        return key;
    });
}

// Several keys are separated by commas, as in the build's
// VORLIA_MANIFEST_PUBLIC_KEY: the keys of a launcher that trusts an old and a
// new key while its publisher moves to the new one.
Result<vorlia::PublicKeys> loadPublicKeys(const std::string& argument) {
    // Keys in the order given; checkSigned reports the first of them that verifies alone.
    vorlia::PublicKeys keys;
    std::size_t start = 0;
    // `<=` so that the part after the last comma is read too; `start` goes past the end only after
    // that last part.
    while (start <= argument.size()) {
        // Example: for "old.pub,new.pub" the first pass takes "old.pub" and sets `start` to 8, the
        // second takes "new.pub" up to the end and sets `start` past it, ending the loop.
        const std::size_t comma = std::min(argument.find(',', start), argument.size());
        const std::string item = argument.substr(start, comma - start);
        // A leading, doubled or trailing comma, or an empty argument, gives an empty item; ",k"
        // and "k," are both refused.
        if (item.empty()) {
            return refused("the public keys \"" + argument + "\" hold an empty item between commas");
        }
        auto key = loadPublicKey(item);
        if (!key) {
            return vorlia::unexpected(key.error());
        }
        keys.push_back(std::move(*key));
        start = comma + 1;
    }
    return keys;
}

// Dotted decimal numbers only, so that the launcher reads the version exactly
// as the publisher meant it ("v1.2" would read as 0.2).
Result<> checkVersionText(const std::string& text, std::string_view option) {
    // An empty text is refused at once.
    bool ok = !text.empty();
    std::size_t start = 0;
    // Example: "1.4.2" gives the pieces "1", "4" and "2"; "1." gives a last piece that is empty
    // and "v1.2" a first piece that is not a number, so both are refused.
    while (ok && start <= text.size()) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string piece = text.substr(start, dot - start);
        // Each piece is one or more decimal digits, at most 18 of them.
        ok = !piece.empty() && piece.size() <= 18 &&
             piece.find_first_not_of("0123456789") == std::string::npos;
        start = dot + 1;
    }
    if (!ok) {
        return refused(std::string(option) + " \"" + text +
                       "\" is not a dotted version of decimal numbers (e.g. 1.4.2)");
    }
    return {};
}

// Example: "linux-x86_64" passes; "linux-" has nothing after the prefix and "Linux-arm" lacks the
// lower-case prefix, so both are refused.
Result<> checkPlatform(const std::string& platform) {
    // Only lower-case letters, digits, underscore and hyphen are allowed in the whole name.
    if (!platform.starts_with(platformPrefix) || platform.size() == platformPrefix.size() ||
        platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos) {
        return refused("--platform \"" + platform + "\" is not a platform entry name such as linux-x86_64");
    }
    return {};
}

// The keys in the order they stand in the manifest, since ordered_json keeps that order; other
// keys such as "notes" are left out.
std::vector<std::string> platformKeys(const nlohmann::ordered_json& document) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) {
        if (std::string_view(key).starts_with(platformPrefix)) {
            keys.push_back(key);
        }
    }
    return keys;
}

// The digest and byte count of one archive, as written into its manifest entry.
struct ArchiveDigest {
    std::string sha256; // lower-case hex
    // Counted from the bytes read, not taken from the file system.
    std::int64_t size = 0;
};

// Streamed: an archive need not fit in memory.
Result<ArchiveDigest> digestArchive(const fs::path& archive) {
    // A failed open leaves errno from the system call underneath, which gives the message its
    // reason.
    std::ifstream in(archive, std::ios::binary);
    if (!in) {
        return refused("cannot read the archive " + archive.string() + ": " + std::strerror(errno));
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buffer(1 << 16);
    ArchiveDigest result;
    // Ends after the read that hits the end of the file; that last read may fill only part of the
    // buffer, and gcount gives exactly how many bytes it got.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(got));
        // Example: a 100000-byte archive is read as 65536 bytes, then 34464, giving a size of
        // 100000.
        result.size += got;
    }
    // A read that merely reached the end sets only eof and fail; bad marks a real read error, and
    // then no digest is given.
    if (in.bad()) {
        return refused("cannot read the archive " + archive.string());
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // 32 digest bytes give 64 hex digits; sodium_bin2hex also writes a terminating NUL, which
    // needs the one extra byte.
    result.sha256.assign(sizeof digest * 2 + 1, '\0');
    sodium_bin2hex(result.sha256.data(), result.sha256.size(), digest, sizeof digest);
    // Drops that NUL, leaving exactly the 64 digits.
    result.sha256.pop_back();
    return result;
}

// Both files are made with writeNewKeyFile, so an existing file at either path stops keygen
// without changing it.
Result<> writeKeyPair(const fs::path& secretPath, const fs::path& publicPath) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    // A new random pair; the secret is the 64-byte form, seed then public key, that secretKeyOf
    // reads back.
    crypto_sign_keypair(publicKey, secret);
    std::string secretText = "# Vorlia manifest signing key (secret). Keep it offline; never publish it.\n" +
                             encodeBase64(secret, sizeof secret) + "\n";
    sodium_memzero(secret, sizeof secret);
    // The secret key first, readable by its owner only; if it cannot be made, no public key file
    // is made either.
    const auto secretWritten = writeNewKeyFile(secretPath, secretText, 0600);
    // The text holds the secret in base64, so it is wiped whether or not the write succeeded.
    sodium_memzero(secretText.data(), secretText.size());
    if (!secretWritten) {
        return secretWritten;
    }
    // A pair or nothing: a secret key without its public half is no use.
    if (auto written = writeNewKeyFile(publicPath, encodeBase64(publicKey, sizeof publicKey) + "\n", 0666);
        !written) {
        ::unlink(secretPath.c_str());
        return written;
    }
    // The same public key as the file's, printed for the build setting.
    std::cout << "public key (build with -DVORLIA_MANIFEST_PUBLIC_KEY=...): "
              << encodeBase64(publicKey, sizeof publicKey) << "\n";
    return {};
}

// Exactly two positionals: the secret key path, then the public key path.
Result<> keygen(char** arguments) {
    CommandLine line("keygen", "SECRET-KEY-FILE PUBLIC-KEY-FILE",
                     "Makes a new manifest signing key pair: the secret key, readable by its owner\n"
                     "only (keep it offline), and the public key the launcher is built with.\n"
                     "An existing file is never overwritten.");
    return line.parse(arguments, 2, "keygen needs SECRET-KEY-FILE PUBLIC-KEY-FILE")
        .and_then([](const std::vector<std::string>& files) { return writeKeyPair(files[0], files[1]); });
}

// The key is checked as sign would check it, so a damaged key file is refused here too.
Result<> publicKey(char** arguments) {
    CommandLine line("public-key", "SECRET-KEY-FILE", "Prints the public key that belongs to a secret key.");
    return line.parse(arguments, 1, "public-key needs SECRET-KEY-FILE")
        .and_then([](const std::vector<std::string>& files) { return loadSecretKey(files[0]); })
        .map([](const SecretKey& key) { std::cout << key.publicKeyBase64() << "\n"; });
}

// One field for each option of the manifest command; CommandLine writes straight into them.
struct ManifestOptions {
    std::optional<std::string> archive, version, url, out, min, notes, notesFile, platform, base;
    bool merge = false;
    bool sizeUnknown = false;
};

// The release notes to publish: --notes, or the text of --notes-file; UTF-8.
Result<std::optional<std::string>> releaseNotes(const ManifestOptions& o) {
    // Both given is a usage error (status 2), not a refusal.
    if (o.notes && o.notesFile) {
        return usage("give --notes or --notes-file, not both");
    }
    // The notes file is read whole; its text is kept as read, with no trimming.
    const Result<std::optional<std::string>> notes =
        o.notesFile ? readNamed(*o.notesFile, "notes file").map([](std::string text) {
            return std::optional<std::string>(std::move(text));
        })
                    : o.notes;
    return notes.and_then([](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
        // Applies to both sources: a --notes value is taken as raw bytes too, so it is checked
        // here.
        if (text && !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
            return refused("the notes are not UTF-8 text");
        }
        return text;
    });
}

// What the new entry goes into: an empty manifest, or with --merge the one at --out.
Result<nlohmann::ordered_json> manifestToMergeInto(const ManifestOptions& o) {
    // With the error_code overload, exists does not throw; if the check fails it returns false and
    // the file is treated as absent.
    std::error_code error;
    // --merge with no file at --out yet starts from an empty manifest, so the first platform can
    // be written with --merge too.
    if (!o.merge || !fs::exists(*o.out, error)) {
        return nlohmann::ordered_json::object();
    }
    return readNamed(*o.out, "manifest")
        .and_then([&o](const std::string& text) -> Result<nlohmann::ordered_json> {
            // Parsed without exceptions: invalid JSON comes back as a discarded value and is
            // refused below, as is valid JSON that is not an object.
            auto document = nlohmann::ordered_json::parse(text, nullptr, false);
            if (document.is_discarded() || !document.is_object()) {
                return refused(*o.out + " is not a JSON object; nothing to merge into");
            }
            return document;
        });
}

// The manifest with the platform's entry (and the notes) put in, checked as the launcher reads it,
// written to --out.
Result<> writeEntry(const ManifestOptions& o, const std::string& platform,
                    const std::optional<std::string>& notes, const ArchiveDigest& digest,
                    nlohmann::ordered_json document) {
    // Keys are set in this order, and ordered_json writes them out in the same order.
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["version"] = *o.version;
    if (o.min) {
        entry["min"] = *o.min;
    }
    entry["url"] = *o.url;
    entry["sha256"] = digest.sha256;
    // With --size-unknown the key is left out, not written as zero.
    if (!o.sizeUnknown) {
        entry["size"] = digest.size;
    }
    // The notes belong to the whole manifest, not to one entry; without notes, a merged manifest
    // keeps the notes it had.
    if (notes) {
        document["notes"] = *notes;
    }
    // Replaces any entry already under this platform's key; entries of other platforms stay as
    // they were.
    document[platform] = entry;
    // These are the bytes written to --out, and so the bytes sign later signs.
    const std::string text = document.dump(2) + "\n";
    // The launcher must read back exactly what was meant.
    for (const std::string& key : platformKeys(document)) {
        if (auto decoded = vorlia::decodeManifest(text, key); !decoded) {
            return refused("the manifest would not decode: " + decoded.error());
        }
    }
    // Reached only if every entry decodes, so --out is left as it was when a check fails.
    if (auto written = writeNamed(*o.out, text); !written) {
        return written;
    }
    std::cout << "wrote " << *o.out << " (" << platform << " " << *o.version << ", " << digest.size
              << " bytes, sha256 " << digest.sha256 << ")\n";
    return {};
}

Result<> writeManifest(const ManifestOptions& o) {
    // The four required options, checked in this order; the first missing one is named in the
    // usage error.
    for (const auto& [value, name] : {std::pair{&o.archive, "--archive"}, std::pair{&o.version, "--version"},
                                      std::pair{&o.url, "--url"}, std::pair{&o.out, "--out"}}) {
        if (!*value) {
            return usage(std::string("missing ") + name);
        }
    }
    const std::string& version = *o.version;
    const std::string& url = *o.url;
    // Without --platform the entry goes under vorlia::platformEntryKey, the same key the help
    // names as the default.
    const std::string platform = o.platform.value_or(std::string(vorlia::platformEntryKey));
    if (auto ok = checkPlatform(platform); !ok) {
        return ok;
    }
    if (auto ok = checkVersionText(version, "--version"); !ok) {
        return ok;
    }
    if (o.min) {
        if (auto ok = checkVersionText(*o.min, "--min"); !ok) {
            return ok;
        }
        // isNewer(min, version) is true when --min is above --version, such as --min 2.1 with
        // --version 2.0; an equal --min is allowed.
        if (vorlia::isNewer(*o.min, version)) {
            return refused("--min " + *o.min + " is newer than --version " + version);
        }
    }
    // A URL GLib cannot parse gives a null handle, which fails the check below as not https.
    const vorlia::Handle<GUri> parsed = vorlia::adopt(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    const bool https = parsed && g_strcmp0(g_uri_get_scheme(parsed.get()), "https") == 0 &&
                       g_uri_get_host(parsed.get()) != nullptr && *g_uri_get_host(parsed.get()) != '\0';
    if (!https) {
        return refused("--url \"" + url + "\" is not an https URL");
    }
    // A plain prefix check on the text, made before the launcher's own check of the URL below.
    if (o.base && !url.starts_with(*o.base)) {
        return refused("--url does not begin with --base-url " + *o.base +
                       "; the launcher would refuse the manifest");
    }
    // Without --base-url an empty base is passed, and only the download-address test is meant; the
    // messages differ on that.
    if (!vorlia::isArchiveURL(url, o.base.value_or(""))) {
        return refused(o.base
                           ? "--url climbs out of --base-url " + *o.base +
                                 " through dot segments, or is not an address the launcher can download; the "
                                 "launcher would refuse the manifest"
                           : "--url \"" + url + "\" is not an address the launcher can download");
    }
    // Work happens only after every check above: notes, then the archive digest, then the manifest
    // to merge into, and the write last; a failure at any step writes nothing.
    return releaseNotes(o).and_then([&](const std::optional<std::string>& notes) {
        return digestArchive(*o.archive).and_then([&](const ArchiveDigest& digest) {
            return manifestToMergeInto(o).and_then([&](nlohmann::ordered_json document) {
                return writeEntry(o, platform, notes, digest, std::move(document));
            });
        });
    });
}

Result<> manifest(char** arguments) {
    ManifestOptions o;
    // Null parameters: the manifest command takes no positional arguments, only options.
    CommandLine line("manifest", nullptr,
                     "Writes the manifest entry of one platform for a release archive: its version,\n"
                     "URL, SHA-256 digest and size, with the release notes. --archive, --version,\n"
                     "--url and --out are required. The launcher's own reading checks the manifest\n"
                     "before it is written.");
    line.text("archive", "FILE", "The release archive", o.archive);
    line.text("version", "V", "Its version: dotted decimal numbers, such as 2.1", o.version);
    line.text("url", "URL", "The https URL the archive is published at", o.url);
    line.text("out", "FILE", "The manifest to write (version.json)", o.out);
    line.text("min", "V", "The lowest version still allowed to play: below it, the update is required",
              o.min);
    line.text("notes", "TEXT", "Release notes shown with the update", o.notes);
    line.text("notes-file", "FILE", "Read the release notes from FILE (UTF-8 text)", o.notesFile);
    line.flag("size-unknown", "Leave the archive's size out of the entry", o.sizeUnknown);
    line.text("platform", "NAME",
              "The platform entry to write (default: " + std::string(vorlia::platformEntryKey) + ")",
              o.platform);
    line.text("base-url", "URL", "Refuse a --url outside this download folder, as the launcher would",
              o.base);
    line.flag("merge", "Keep the other entries of an existing --out file", o.merge);
    // Zero positionals: any stray argument is a usage error.
    return line.parse(arguments, 0, "manifest takes only options")
        .and_then([&o](const std::vector<std::string>&) { return writeManifest(o); });
}

// The signature of the manifest's bytes, written to `outPath` once it verifies.
Result<> writeSignature(const SecretKey& key, const std::string& manifestPath, const std::string& body,
                        const fs::path& outPath) {
    // The text is checked as JSON before signing, but what is signed is `body` as read, not a
    // re-serialized form.
    const auto document = nlohmann::ordered_json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return refused(manifestPath + " is not a JSON object");
    }
    // A manifest without any entry starting with "linux-" has nothing for a launcher to read, and
    // is refused.
    const auto keys = platformKeys(document);
    if (keys.empty()) {
        return refused(manifestPath + " has no platform entry (a key such as \"linux-x86_64\")");
    }
    // Each entry must decode as the launcher decodes it, so a signature is never made for a
    // manifest the launcher would refuse.
    for (const std::string& platform : keys) {
        if (auto decoded = vorlia::decodeManifest(body, platform); !decoded) {
            return refused(manifestPath + " would not decode: " + decoded.error());
        }
    }
    unsigned char signature[crypto_sign_BYTES];
    // A detached signature of the exact bytes of the file, so any later change to the manifest,
    // even in white space, breaks it.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         key.bytes.data());
    const std::string text = encodeBase64(signature, sizeof signature) + "\n";
    // The new signature is checked with the launcher's own signature check against this key's
    // public half before anything is written.
    if (vorlia::signatureFault(text, body, {key.publicKeyBase64()})) {
        return refused("the new signature does not verify; nothing written");
    }
    if (auto written = writeNamed(outPath, text); !written) {
        return written;
    }
    std::cout << "wrote " << outPath.string() << " (verifies with " << key.publicKeyBase64() << ")\n";
    // Signed all the same: the demo and the tests sign with it, for
    // development builds that trust it.
    if (key.publicKeyBase64() == VORLIA_DEV_MANIFEST_PUBLIC_KEY) {
        std::cerr << "warning: signed with the development key, whose secret half is public: only "
                     "development builds trust it, and no player's launcher will accept this signature\n";
    }
    return {};
}

Result<> sign(char** arguments) {
    // Stays empty unless --out is given; the default path is built from the manifest path after
    // parsing.
    std::optional<std::string> out;
    CommandLine line("sign", "SECRET-KEY-FILE MANIFEST-FILE",
                     "Writes the signature of the manifest's exact bytes. Sign last: any later\n"
                     "change to the manifest makes every launcher ignore it.");
    line.text("out", "FILE", "Where to write the signature (default: MANIFEST-FILE.sig)", out);
    return line.parse(arguments, 2, "sign needs SECRET-KEY-FILE MANIFEST-FILE")
        .and_then([&out](const std::vector<std::string>& files) {
            return loadSecretKey(files[0]).and_then([&](const SecretKey& key) {
                return readNamed(files[1], "manifest").and_then([&](const std::string& body) {
                    // Example: signing "version.json" without --out writes "version.json.sig".
                    return writeSignature(key, files[1], body, out.value_or(files[1] + ".sig"));
                });
            });
        });
}

// The manifest and its signature checked as the launcher does, each platform's entry printed.
Result<> checkSigned(const vorlia::PublicKeys& publicKeys, const std::string& body,
                     const std::string& signature, std::vector<std::string> platforms,
                     const std::string& base) {
    // First the signature alone, against every key given; a manifest signed by none of them stops
    // here.
    if (const auto fault = vorlia::signatureFault(signature, body, publicKeys)) {
        return refused("refused: " + fault->detail);
    }
    // Which key signed: while a publisher moves to a new key, that is the question.
    for (const std::string& key : publicKeys) {
        if (!vorlia::signatureFault(signature, body, {key})) {
            std::cout << "signed with " << key << "\n";
            break;
        }
    }
    // Without --platform, every platform entry of the manifest is checked.
    if (platforms.empty()) {
        const auto document = nlohmann::ordered_json::parse(body, nullptr, false);
        if (!document.is_discarded() && document.is_object()) {
            platforms = platformKeys(document);
        }
        // A manifest that is not a JSON object, or has no platform entry, is still checked under
        // the default key, so its fault is reported by checkManifest.
        if (platforms.empty()) {
            platforms.push_back(std::string(vorlia::platformEntryKey));
        }
    }
    for (const std::string& platform : platforms) {
        // The full check as the launcher makes it, for one platform; an empty `base` is passed
        // when no --base-url was given.
        const auto result = vorlia::checkManifest(signature, body, publicKeys, base, platform);
        if (!result) {
            return refused("refused for " + platform + ": " + result.error().detail);
        }
        const vorlia::UpdateInfo& info = *result->platform;
        std::cout << platform << ": version " << info.version << (info.min ? ", min " + *info.min : "")
                  << ", url " << info.url << ", sha256 " << info.sha256
                  << (info.size ? ", size " + std::to_string(*info.size) : "") << "\n";
    }
    // Printed only when every platform passed; the note tells that archive URLs were left
    // unchecked without --base-url.
    std::cout << "verified" << (base.empty() ? " (archive URLs not checked: no --base-url)" : "") << "\n";
    return {};
}

Result<> verify(char** arguments) {
    // Filled by each --platform; left empty, checkSigned picks the platforms from the manifest.
    std::vector<std::string> platforms;
    std::optional<std::string> baseOption;
    CommandLine line("verify", "PUBLIC-KEY[,PUBLIC-KEY...] MANIFEST-FILE SIGNATURE-FILE",
                     "Checks a manifest and its signature as the launcher does, and prints the entry\n"
                     "of each platform. PUBLIC-KEY is a public key file or the key itself. A launcher\n"
                     "built with several keys trusts a manifest signed by any one of them: give them\n"
                     "all, separated by commas (old.pub,new.pub).");
    line.list("platform", "NAME", "Check this platform's entry; repeat it for more (default: every entry)",
              platforms);
    line.text("base-url", "URL", "Check also that the archive URLs lie in this download folder", baseOption);
    // Three positionals: the keys, the manifest and the signature; each file is read only after
    // the keys have loaded.
    return line.parse(arguments, 3, "verify needs PUBLIC-KEY[,PUBLIC-KEY...] MANIFEST-FILE SIGNATURE-FILE")
        .and_then([&](const std::vector<std::string>& files) {
            return loadPublicKeys(files[0]).and_then([&](const vorlia::PublicKeys& publicKeys) {
                return readNamed(files[1], "manifest").and_then([&](const std::string& body) {
                    return readNamed(files[2], "signature").and_then([&](const std::string& signature) {
                        return checkSigned(publicKeys, body, signature, platforms, baseOption.value_or(""));
                    });
                });
            });
        });
}

// Shown with no command (to standard error), for help (to standard output) and after any usage
// error.
void printUsage(std::ostream& out) {
    out << "usage:\n"
           "  vorlia-publish keygen SECRET-KEY-FILE PUBLIC-KEY-FILE\n"
           "  vorlia-publish public-key SECRET-KEY-FILE\n"
           "  vorlia-publish manifest --archive FILE --version V --url URL --out version.json\n"
           "                 [--min V] [--notes TEXT | --notes-file FILE] [--size-unknown]\n"
           "                 [--platform NAME] [--base-url URL] [--merge]\n"
           "  vorlia-publish sign SECRET-KEY-FILE version.json [--out version.json.sig]\n"
           "  vorlia-publish verify PUBLIC-KEY[,PUBLIC-KEY...] version.json version.json.sig\n"
           "                 [--platform NAME]... [--base-url URL]\n"
           "  vorlia-publish COMMAND --help describes a command and its options\n"
           "exit status: 0 done, 1 refused, 2 wrong usage\n";
}

Result<> run(std::string_view command, char** arguments) {
    // The command names accepted as argv[1]; each function gets the arguments from the command
    // name on.
    constexpr std::array<std::pair<std::string_view, Result<> (*)(char**)>, 5> commands{{
        {"keygen", keygen},
        {"public-key", publicKey},
        {"manifest", manifest},
        {"sign", sign},
        {"verify", verify},
    }};
    for (const auto& [name, function] : commands) {
        if (name == command) {
            return function(arguments);
        }
    }
    // Status 2, so main also prints the usage listing these commands.
    return usage("unknown command " + std::string(command));
}

} // namespace

int main(int argc, char** argv) {
    // A negative result means libsodium could not start; no key, digest or signature can be made
    // without it.
    if (sodium_init() < 0) {
        std::cerr << "vorlia-publish: libsodium cannot start\n";
        return exitRefused;
    }
    // No command at all is a usage error (status 2).
    if (argc < 2) {
        printUsage(std::cerr);
        return exitUsage;
    }
    const std::string_view command = argv[1];
    // A general help request before any command; "keygen --help" goes to the command instead.
    if (command == "help" || command == "--help" || command == "-h") {
        printUsage(std::cout);
        return exitDone;
    }
    try {
        // argv + 1 starts at the command name and still ends with argv's null pointer, the form
        // CommandLine::parse needs.
        const Result<> done = run(command, argv + 1);
        if (done) {
            return exitDone;
        }
        const Stop& stop = done.error();
        // A Stop with status 0 carries the help a command was asked for; it goes to standard
        // output unprefixed.
        if (stop.status == exitDone) {
            std::cout << stop.message;
            return exitDone;
        }
        std::cerr << "vorlia-publish: " << stop.message << "\n";
        if (stop.status == exitUsage) {
            printUsage(std::cerr);
        }
        // Status 1 or 2, as the Stop gave it.
        return stop.status;
    } catch (const std::exception& error) {
        // The libraries' own failures (memory, a JSON text that cannot be written) refuse, never abort.
        std::cerr << "vorlia-publish: " << error.what() << "\n";
        return exitRefused;
    }
}
