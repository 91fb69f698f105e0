/*
 * Judges a finished archive download and turns the verdict into the update's outcome.
 * judgeDownload checks the write error first, then transport completeness, then the digest.
 * acceptedDownload maps that verdict to success or an UpdateFailure, and only a failed write
 * carries text.
 */
#include "update/download_check.hpp"

namespace vorlia {

DownloadVerdict judgeDownload(const DownloadResult& result, std::string_view manifestSha256) {
    // Any write error wins, whatever the transport flags say.
    if (!result.writeError.empty()) {
        return DownloadVerdict::notWritten;
    }
    if (!result.haveBody || !result.httpResponse || result.status != 200 || result.error ||
        !result.bodyStored || result.pastCap) {
        return DownloadVerdict::didNotFinish;
    }
    // Only ASCII letters matter: no other character lowers to a hex digit.
    std::string expected(manifestSha256);
    // "AB12" becomes "ab12"; any other difference, surrounding spaces included, leaves the result
    // notGenuine.
    for (char& c : expected) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result.digestHex == expected ? DownloadVerdict::genuine : DownloadVerdict::notGenuine;
}

expected<void, UpdateFailure> acceptedDownload(DownloadVerdict verdict, std::string_view writeError) {
    switch (verdict) {
    case DownloadVerdict::genuine:
        return {};
    case DownloadVerdict::didNotFinish:
        return unexpected(UpdateFailure{FailureReason::downloadDidNotFinish, {}});
    case DownloadVerdict::notGenuine:
        return unexpected(UpdateFailure{FailureReason::notGenuine, {}});
    case DownloadVerdict::notWritten:
        return unexpected(UpdateFailure{FailureReason::systemError, std::string(writeError)});
    }
    // Reached only by a value outside the enumerators.
    return unexpected(UpdateFailure{FailureReason::downloadDidNotFinish, {}});
}

} // namespace vorlia
