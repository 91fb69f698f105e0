// The verdict on a finished archive download, as plain values.
#pragma once

#include "base/expected.hpp"
#include "update/update_failure.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlia {

// What one download attempt left behind.
struct DownloadResult {
    bool haveBody = false;      // a response body was received into the archive file
    bool httpResponse = false;  // the final answer was an HTTP response
    unsigned status = 0;        // its status, after any redirects
    bool error = false;         // the transfer reported an error (a cut, a time-out)
    bool bodyStored = false;    // every byte received was written to the archive file
    std::uint64_t received = 0; // bytes of the (decoded) body stored
    bool pastCap = false;       // the reading stopped once the body outgrew its cap
    std::string digestHex;      // SHA-256 of the stored bytes, lowercase hex
    std::string writeError;     // why the archive file could not be written, in the system's words
};

enum class DownloadVerdict {
    genuine,      // complete, and its digest is the manifest's
    didNotFinish, // no body, not a 200 answer, a transfer error, not stored whole, or past its cap
    notGenuine,   // complete, but another digest
    notWritten,   // the archive file could not be written (a full disk, a refused file)
};

// The most an archive download may bring, more than any launcher: the one
// bound against an endless body. The manifest's `size` is only the prompt's
// estimate and never bounds it. Where the temporary folder has less room,
// the write fails first, and the player is told so in the system's words.
inline constexpr std::uint64_t archiveDownloadCap = std::uint64_t{4} << 30;

// A failed write comes first: the reading stopped because of it. Transport
// failures come next: a cut download is never called not genuine.
// A body past its cap did not finish either (its reading was stopped).
// The length is never compared with the manifest's `size`. The manifest
// digest is compared lower-cased and otherwise exactly as given.
DownloadVerdict judgeDownload(const DownloadResult& result, std::string_view manifestSha256);

// How a verdict ends the update: a genuine archive goes on to be unpacked;
// any other is the failure the player is told of, a refused write in the
// system's own words (`writeError`).
expected<void, UpdateFailure> acceptedDownload(DownloadVerdict verdict, std::string_view writeError);

} // namespace vorlia
