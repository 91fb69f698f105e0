// The verdict on a finished download: complete and genuine, cut short, or not
// the archive the manifest names.
#include "update/download_check.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace vorlia {
namespace {

// The digest that every complete() result carries; each case gives it to the verdict as the
// manifest's digest, as it is or altered.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A result that passes each check the table makes: a body, an HTTP response with status 200, the
// body stored, and the digest kDigest. Every failing case starts from this result and changes one
// field through with(). Fields not set here keep whatever a new DownloadResult holds.
DownloadResult complete() {
    DownloadResult r;
    r.haveBody = true;
    r.httpResponse = true;
    r.status = 200;
    r.bodyStored = true;
    r.digestHex = kDigest;
    r.received = 1000;
    return r;
}

// The name becomes the test's name through the instantiation's name generator, so each name must
// be unique and made only of letters, digits and underscores.
struct VerdictCase {
    const char* name;
    DownloadResult result;
    std::string manifestSha256;
    DownloadVerdict verdict;
};

class DownloadJudgement : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(DownloadJudgement, FollowsTheFailureTable) {
    EXPECT_EQ(judgeDownload(GetParam().result, GetParam().manifestSha256), GetParam().verdict);
}

// Takes a plain function pointer, so only lambdas without captures can be passed, as all the
// cases' lambdas are.
DownloadResult with(void (*change)(DownloadResult&)) {
    DownloadResult r = complete();
    change(r);
    return r;
}

// Each char goes to std::toupper as an unsigned char, because a negative char value would be
// undefined there.
std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

constexpr auto kGenuine = DownloadVerdict::genuine;
constexpr auto kNotFinished = DownloadVerdict::didNotFinish;
constexpr auto kNotGenuine = DownloadVerdict::notGenuine;

// Reading the cases together: a cut-short transfer outranks a wrong digest, and a failed write
// outranks both. The manifest digest must equal the body's digest exactly, apart from letter case:
// a line feed, a space or a prefix makes it not genuine.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadJudgement,
    ::testing::Values(
        VerdictCase{"Genuine", complete(), kDigest, kGenuine},
        VerdictCase{"UpperCaseManifestDigest", complete(), upper(kDigest), kGenuine},
        VerdictCase{"NoBody", with([](DownloadResult& r) { r.haveBody = false; }), kDigest, kNotFinished},
        VerdictCase{"NotHttp", with([](DownloadResult& r) { r.httpResponse = false; }), kDigest,
                    kNotFinished},
        VerdictCase{"NotFound", with([](DownloadResult& r) { r.status = 404; }), kDigest, kNotFinished},
        VerdictCase{"PartialContent", with([](DownloadResult& r) { r.status = 206; }), kDigest, kNotFinished},
        VerdictCase{"NoContent", with([](DownloadResult& r) { r.status = 204; }), kDigest, kNotFinished},
        VerdictCase{"NotModified", with([](DownloadResult& r) { r.status = 304; }), kDigest, kNotFinished},
        VerdictCase{"TransferError", with([](DownloadResult& r) { r.error = true; }), kDigest, kNotFinished},
        VerdictCase{"NotStored", with([](DownloadResult& r) { r.bodyStored = false; }), kDigest,
                    kNotFinished},
        // Transport failures win over a digest that would not match anyway.
        VerdictCase{"CutAndWrongDigest", with([](DownloadResult& r) { r.error = true; }), "00", kNotFinished},
        VerdictCase{"OtherDigest", complete(), std::string(64, '0'), kNotGenuine},
        // A failed write stopped the reading: it is what the player is told.
        VerdictCase{"NotWritten", with([](DownloadResult& r) { r.writeError = "Could not write: full"; }),
                    kDigest, DownloadVerdict::notWritten},
        VerdictCase{"NotWrittenAndCut", with([](DownloadResult& r) {
                        // A refused write, a transfer error and an unstored body all at once still
                        // give notWritten.
                        r.writeError = "Could not write: full";
                        r.error = true;
                        r.bodyStored = false;
                    }),
                    kDigest, DownloadVerdict::notWritten},
        VerdictCase{"TrailingLineFeed", complete(), kDigest + "\n", kNotGenuine},
        VerdictCase{"LeadingSpace", complete(), " " + kDigest, kNotGenuine},
        VerdictCase{"Prefixed", complete(), "sha256:" + kDigest, kNotGenuine},
        VerdictCase{"EmptyManifestDigest", complete(), "", kNotGenuine},
        VerdictCase{"EmptyBodyWithItsDigest", with([](DownloadResult& r) {
                        // The manifest gives this same hex in upper case, so the match ignores
                        // case here too.
                        r.digestHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
                    }),
                    "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", kGenuine},
        // Its reading was stopped at the cap: whatever its digest, it did not finish.
        VerdictCase{"PastTheCap", with([](DownloadResult& r) { r.pastCap = true; }), kDigest, kNotFinished}),
    [](const auto& info) { return info.param.name; });

// The one place a verdict becomes what the player is told.
TEST(AcceptedDownload, OnlyAGenuineArchiveGoesOn) {
    // Each verdict paired with the failure acceptedDownload must return for it; genuine alone
    // returns none.
    const struct {
        DownloadVerdict verdict;
        std::optional<UpdateFailure> failure;
    } cases[] = {
        {DownloadVerdict::genuine, std::nullopt},
        {DownloadVerdict::didNotFinish, UpdateFailure{FailureReason::downloadDidNotFinish, {}}},
        {DownloadVerdict::notGenuine, UpdateFailure{FailureReason::notGenuine, {}}},
        {DownloadVerdict::notWritten, UpdateFailure{FailureReason::systemError, "Could not write: full"}},
    };
    for (const auto& c : cases) {
        // Only a refused write tells the system's words.
        const auto accepted = acceptedDownload(c.verdict, "Could not write: full");
        // Turns the result into an optional failure so that success and every failure compare in
        // one EXPECT_EQ; the verdict's number names the failing row.
        EXPECT_EQ(accepted ? std::nullopt : std::optional<UpdateFailure>(accepted.error()), c.failure)
            << static_cast<int>(c.verdict);
    }
}

} // namespace
} // namespace vorlia
