// The archive download against a real HTTP server on loopback that answers
// each path with canned bytes: whole bodies, error statuses, redirects, a
// connection cut mid-body and a stalled one.
#include "update/transfer.hpp"

#include "base/handle.hpp"
#include "support/digest.hpp"
#include "support/temp_folder.hpp"
#include "update/install_steps.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace vorlia {
namespace {
namespace fs = std::filesystem;

// One canned reply for a request path. After the body is sent, endless is handled first, then
// stallAfterBody.
struct Answer {
    std::string head;            // status line and headers, without the blank line
    std::string body;            // bytes sent after the headers
    bool stallAfterBody = false; // keep the connection open, sending nothing more
    bool endless = false;        // after the body, send filler until the client goes
};

// Serves one connection at a time on its own thread. It reads a request only up to the end of its
// headers and answers by the request path; an unknown path gets a 500 status with an empty body.
// Every reply carries Connection: close, so the body ends when the socket closes, unless its
// length or its chunking ends it first.
class LoopbackServer {
  public:
    explicit LoopbackServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads it back
        // so that url() can name it.
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts only once listener_ and port_ are set, since serve reads the listener.
        thread_ = std::thread([this] { serve(); });
    }
    // serve checks stop_ at least every 50 ms in each of its loops, so join returns even while an
    // endless or stalled answer holds a client.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    // Filler bytes sent by endless answers so far.
    std::size_t fillerSent() const { return sent_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // A 50 ms poll instead of a blocking accept, so that stop_ is seen promptly when no
            // client comes.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the headers, or until the client closes or
            // fails. Any request body is never read.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // The path is the text between the first two spaces of the request line. Example: "GET
            // /a.zip HTTP/1.1" gives "/a.zip".
            const std::size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            const auto found = answers_.find(path);
            const Answer answer =
                found != answers_.end() ? found->second : Answer{"HTTP/1.1 500 No Answer", ""};
            // head has no blank line, so the Connection header and the blank line are added here,
            // and the body follows in the same send.
            const std::string bytes = answer.head + "\r\nConnection: close\r\n\r\n" + answer.body;
            ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Each filler send offers 64 KiB.
            const std::string filler(1 << 16, 'e');
            while (answer.endless && !stop_) {
                pollfd c{client, POLLOUT, 0};
                if (::poll(&c, 1, 50) <= 0) {
                    continue;
                }
                // The send does not block. EAGAIN on a full buffer loops back to the poll; any
                // other error, such as the client having gone, ends the flood.
                const ssize_t n = ::send(client, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) {
                    break;
                }
                // Only bytes the socket accepted are counted, so fillerSent never exceeds what the
                // client could have read.
                sent_ += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            // Keeps the connection open, sending nothing, until the client closes, recv fails, or
            // the server stops.
            while (answer.stallAfterBody && !stop_) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 50) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) {
                    break;
                }
            }
            ::close(client);
        }
    }

    std::map<std::string, Answer> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because the test thread reads it through fillerSent while serve adds to it.
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

using vorlia::test::sha256Hex;

// Many times the block the download writes at once, and not a multiple of it:
// the stored file and its digest must hold every block and the part left over.
std::string archiveBytes() {
    std::string bytes;
    // The fixed seed makes every call return the same 2,900,000 bytes, so kWhole, archiveBytes()
    // inside a test and each server body all compare equal.
    std::mt19937 random(7);
    for (int i = 0; i < 2'900'000; ++i) {
        bytes += static_cast<char>(random());
    }
    return bytes;
}

// Starts with CRLF, so it can follow a status line or another header directly.
std::string lengthHeader(std::size_t n) {
    return "\r\nContent-Length: " + std::to_string(n);
}

class ArchiveDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // libsodium is initialised before any digest is taken. The session's 2-second timeout is
        // what ends the stalled-transfer test.
        ASSERT_GE(sodium_init(), 0);
        session_ = adopt(soup_session_new_with_options("timeout", 2, nullptr));
    }
    // Creates the archive file as the update does and downloads into it under archiveDownloadCap,
    // recording each progress report when seen is given. When the file cannot be created, no
    // request is made and the result carries only the write error.
    DownloadResult fetch(const std::string& url, std::vector<DownloadProgress>* seen = nullptr) {
        GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
        EXPECT_NE(uri, nullptr);
        // As the update makes it; one that cannot be made is never written.
        const auto file = createArchiveFile(root_ / "update.zip");
        if (!file) {
            g_uri_unref(uri);
            DownloadResult refused;
            refused.writeError = file.error();
            return refused;
        }
        DownloadResult r = downloadArchive(session_.get(), uri, file->get(), root_ / "update.zip",
                                           archiveDownloadCap, nullptr, [&](const DownloadProgress& p) {
                                               if (seen != nullptr) {
                                                   seen->push_back(p);
                                               }
                                           });
        g_uri_unref(uri);
        return r;
    }
    std::string stored() {
        std::ifstream in(root_ / "update.zip", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    const test::TempFolder temp_;
    // Declared after temp_, so the folder exists when its path is read.
    const fs::path root_ = temp_.path();
    Handle<SoupSession> session_;
};

// The 2,900,000-byte body is sent with its length. The file must match it byte for byte and be
// readable and writable only by its owner (mode 0600). Every progress report must carry the
// announced total, and the last must count every byte.
TEST_F(ArchiveDownload, StoresAndHashesTheWholeBodyWithProgressAgainstItsLength) {
    const std::string bytes = archiveBytes();
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK" + lengthHeader(bytes.size()), bytes}}});
    std::vector<DownloadProgress> seen;
    const DownloadResult r = fetch(server.url("/a.zip"), &seen);
    EXPECT_TRUE(r.haveBody && r.httpResponse && r.bodyStored);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.status, 200U);
    EXPECT_EQ(r.digestHex, sha256Hex(bytes));
    EXPECT_EQ(stored(), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "update.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().received, bytes.size());
    for (const DownloadProgress& p : seen) {
        EXPECT_EQ(p.total, bytes.size());
    }
}

// With no length and Connection: close, the body ends when the socket closes. That is not an
// error, and progress then has no total.
TEST_F(ArchiveDownload, BodyWithoutALengthHasNoKnownTotal) {
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK", "close-delimited body"}}});
    std::vector<DownloadProgress> seen;
    const DownloadResult r = fetch(server.url("/a.zip"), &seen);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.digestHex, sha256Hex("close-delimited body"));
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back().total.has_value());
}

TEST_F(ArchiveDownload, EmptyBodyIsHashedLikeAnyOther) {
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK" + lengthHeader(0), ""}}});
    const DownloadResult r = fetch(server.url("/a.zip"));
    EXPECT_TRUE(r.bodyStored);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.digestHex, sha256Hex(""));
}

// The 302 announces a zero length, so its empty body ends at once and the client goes on to
// /new.zip.
TEST_F(ArchiveDownload, RedirectFollowedToTheFinalAnswer) {
    const std::string bytes = archiveBytes();
    LoopbackServer server({{"/old.zip", {"HTTP/1.1 302 Found\r\nLocation: /new.zip" + lengthHeader(0), ""}},
                           {"/new.zip", {"HTTP/1.1 200 OK" + lengthHeader(bytes.size()), bytes}}});
    const DownloadResult r = fetch(server.url("/old.zip"));
    EXPECT_EQ(r.status, 200U);
    EXPECT_EQ(r.digestHex, sha256Hex(bytes));
}

// The file is removed before each fetch so that a fresh one is created. Even when judged against
// the empty digest, the result must not count as finished. The 404 and 206 bodies must never reach
// the file, which stays at zero bytes.
TEST_F(ArchiveDownload, OtherStatusesAreNotStored) {
    LoopbackServer server({{"/404", {"HTTP/1.1 404 Not Found" + lengthHeader(9), "not found"}},
                           {"/206", {"HTTP/1.1 206 Partial Content" + lengthHeader(4), "part"}},
                           {"/304", {"HTTP/1.1 304 Not Modified", ""}}});
    for (const unsigned status : {404U, 206U, 304U}) {
        fs::remove(root_ / "update.zip");
        const DownloadResult r = fetch(server.url("/" + std::to_string(status)));
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(judgeDownload(r, sha256Hex("")), DownloadVerdict::didNotFinish);
        EXPECT_EQ(fs::file_size(root_ / "update.zip"), 0U);
    }
}

// Only half the announced length arrives before the server closes. The status is still 200, but
// the error flag is set and the verdict is didNotFinish.
TEST_F(ArchiveDownload, ConnectionCutMidBodyIsAnError) {
    const std::string bytes = archiveBytes();
    LoopbackServer server(
        {{"/a.zip", {"HTTP/1.1 200 OK" + lengthHeader(bytes.size()), bytes.substr(0, bytes.size() / 2)}}});
    const DownloadResult r = fetch(server.url("/a.zip"));
    EXPECT_EQ(r.status, 200U);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(judgeDownload(r, sha256Hex(bytes)), DownloadVerdict::didNotFinish);
}

// Compresses in one call marked as the end of input, into a buffer of the input size plus 1 KiB,
// then trims the result to what the compressor wrote.
std::string gzipped(const std::string& bytes) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
    std::string out(bytes.size() + 1024, '\0');
    gsize read = 0;
    gsize written = 0;
    g_converter_convert(G_CONVERTER(compressor), bytes.data(), bytes.size(), out.data(), out.size(),
                        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(compressor);
    out.resize(written);
    return out;
}

// A server that compresses on the way: the announced length is the
// compressed one, the archive is what arrives after decoding.
TEST_F(ArchiveDownload, CompressedTransferIsStoredDecodedAndNotTakenForACut) {
    // The assertion checks that 200,000 identical bytes shrink when compressed, so the announced
    // length really differs from the decoded size.
    const std::string bytes(200'000, 'z');
    const std::string packed = gzipped(bytes);
    ASSERT_LT(packed.size(), bytes.size());
    LoopbackServer server(
        {{"/a.zip", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip" + lengthHeader(packed.size()), packed}}});
    const DownloadResult r = fetch(server.url("/a.zip"));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.digestHex, sha256Hex(bytes));
    EXPECT_EQ(stored(), bytes);
}

TEST_F(ArchiveDownload, ChunkedBodyCutMidChunkIsAnError) {
    // The chunk size 10 is hexadecimal for 16 bytes, but only 9 follow before the connection
    // closes.
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "10\r\nonly half"}}});
    EXPECT_TRUE(fetch(server.url("/a.zip")).error);
}

// Frames the bytes as one chunk: the size in hexadecimal, CRLF, the data, then CRLF. Example: 5
// bytes give "5\r\n", the data and "\r\n".
std::string chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

struct CutCase {
    const char* name;
    Answer answer;
    bool cut; // what the download must say
};

class ArchiveBodyEnd : public ArchiveDownload, public ::testing::WithParamInterface<CutCase> {};

// Each body ends on a boundary that libsoup alone takes for the end.
TEST_P(ArchiveBodyEnd, ACutIsAnErrorAndAWholeBodyIsNot) {
    // Each case's answer serves /a.zip. A case meant to be whole must also be hashed and stored
    // exactly as archiveBytes.
    LoopbackServer server({{"/a.zip", GetParam().answer}});
    const DownloadResult r = fetch(server.url("/a.zip"));
    EXPECT_EQ(r.error, GetParam().cut);
    if (!GetParam().cut) {
        EXPECT_EQ(r.digestHex, sha256Hex(archiveBytes()));
        EXPECT_EQ(stored(), archiveBytes());
    }
}

// These shared values are built during static start-up, before any case runs. kHalf splits the
// archive, and kPackedHalf cuts the gzip stream in its middle.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";
const std::string kGzipChunked = kChunked + "\r\nContent-Encoding: gzip";
const std::string kWhole = archiveBytes();
const std::string kHalf = kWhole.substr(0, kWhole.size() / 2);
const std::string kPacked = gzipped(kWhole);
const std::string kPackedHalf = kPacked.substr(0, kPacked.size() / 2);

// ChunkedCutBetweenChunks ends on a chunk boundary with no closing zero chunk. The stalled case
// keeps the socket open until the session timeout. The last case sends a complete chunked body
// that carries a truncated gzip stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveBodyEnd,
    ::testing::Values(
        CutCase{"ChunkedWhole",
                {kChunked, chunk(kHalf) + chunk(kWhole.substr(kHalf.size())) + "0\r\n\r\n"},
                false},
        CutCase{"ChunkedCutBetweenChunks", {kChunked, chunk(kHalf)}, true},
        CutCase{"ChunkedWithoutTheLastChunkStalled", {kChunked, chunk(kHalf), true}, true},
        CutCase{"GzipWhole",
                {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip" + lengthHeader(kPacked.size()), kPacked},
                false},
        // With the connection closing, libsoup reads to the end of the stream
        // whatever the announced length.
        CutCase{"GzipCutShortOfItsLength",
                {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip" + lengthHeader(kPacked.size()), kPackedHalf},
                true},
        CutCase{"GzipChunkedWhole", {kGzipChunked, chunk(kPacked) + "0\r\n\r\n"}, false},
        CutCase{"GzipChunkedCut", {kGzipChunked, chunk(kPackedHalf)}, true},
        CutCase{
            "GzipStreamCutInsideAWholeChunkedBody", {kGzipChunked, chunk(kPackedHalf) + "0\r\n\r\n"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A small cap in place of the updater's 4 GiB: the reading stops just past it.
TEST_F(ArchiveDownload, EndlessBodyIsReadOnlyJustPastTheCap) {
    // No length, no body and no stall, but endless filler: only the download's own cap can end it.
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK", "", false, true}}});
    GUri* uri = g_uri_parse(server.url("/a.zip").c_str(), G_URI_FLAGS_NONE, nullptr);
    // 8 << 20 is 8 MiB. The bytes received must pass it but stay under 9 MiB, and so must the
    // stored file.
    const std::uint64_t cap = 8 << 20;
    const auto file = createArchiveFile(root_ / "update.zip");
    ASSERT_TRUE(file) << file.error();
    const DownloadResult r =
        downloadArchive(session_.get(), uri, file->get(), root_ / "update.zip", cap, nullptr, nullptr);
    g_uri_unref(uri);
    EXPECT_TRUE(r.pastCap);
    EXPECT_GT(r.received, cap);
    EXPECT_LT(r.received, cap + (1 << 20));
    EXPECT_LT(fs::file_size(root_ / "update.zip"), cap + (1 << 20));
    // Judged against its own digest, so that only the cap decides the verdict.
    EXPECT_EQ(judgeDownload(r, r.digestHex), DownloadVerdict::didNotFinish);
}

TEST_F(ArchiveDownload, StalledTransferEndsWithTheSessionTimeout) {
    // Announces 1000 bytes, sends 14 and keeps the connection open. The session's 2-second timeout
    // from SetUp must end it with an error.
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK" + lengthHeader(1000), "only the start", true}}});
    const DownloadResult r = fetch(server.url("/a.zip"));
    EXPECT_TRUE(r.error);
}

TEST_F(ArchiveDownload, UnreachableHostGivesNoBody) {
    // A server is opened and destroyed to get a loopback port that was just free and now has no
    // listener.
    int port = 0;
    {
        LoopbackServer closed({});
        port = std::stoi(closed.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    const DownloadResult r = fetch("http://127.0.0.1:" + std::to_string(port) + "/a.zip");
    EXPECT_FALSE(r.haveBody);
    EXPECT_TRUE(r.error);
}

TEST_F(ArchiveDownload, AnExistingFileIsNeverWrittenThrough) {
    // update.zip is a symlink to a missing path. The test requires that the download neither
    // stores a body nor creates the link's target.
    fs::create_symlink(root_ / "elsewhere", root_ / "update.zip");
    LoopbackServer server({{"/a.zip", {"HTTP/1.1 200 OK" + lengthHeader(3), "abc"}}});
    const DownloadResult r = fetch(server.url("/a.zip"));
    EXPECT_FALSE(r.bodyStored);
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

} // namespace
} // namespace vorlia
