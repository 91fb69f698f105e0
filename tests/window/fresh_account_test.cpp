// What a page may do to a player's own account, in a fresh account of a
// minimal system (tests/window/as-fresh-account.sh: a home and XDG folders of
// the test's own, the C.UTF-8 locale): no file written, only the player's own
// clicks on web and mail links handed to the desktop, and a language tag that
// the page can use.
#include "app/launcher_app.hpp"
#include "window/game_engine.hpp"
#include "window/support/window_test.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vorlia::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* startPath = "/act_web_tiyan/index.html";

// Every file and folder under `folder`, with each file's content.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string content = "(folder)";
        if (!entry.is_directory()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream read;
            read << in.rdbuf();
            content = read.str();
        }
        found[fs::relative(entry.path(), folder).string()] = content;
    }
    return found;
}

class FreshAccount : public ::testing::Test {
  protected:
    void SetUp() override {
        if (g_strcmp0(g_getenv("VORLIA_TEST_FRESH_ACCOUNT"), "1") != 0) {
            GTEST_SKIP() << "needs an account of its own: run it through tests/window/as-fresh-account.sh";
        }
        config = localConfig(server, folders);
    }

    void TearDown() override {
        launcher.reset();
        // The engine ends its view's processes in idle callbacks that no
        // event announces: a short turn of the loop lets them run before the
        // next test makes a view of its own.
        runFor(100ms);
    }

    void launch() {
        launchInProcess(app, launcher, config, opener);
        ASSERT_TRUE(waitForValue(web(), "document.readyState", "\"complete\""));
    }

    Gtk::ApplicationWindow& window() { return launcher->game()->window(); }
    WebKitWebView* web() { return launcher->engine()->web(); }

    HttpServer server;
    TempFolder folders;
    Config config;
    RecordingOpener opener;
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<LauncherApp> launcher;
};

// The downloads the engine starts, as the network session announces them
// (after the launcher has had its say), and whether each has ended.
class DownloadWatch {
  public:
    struct Seen {
        std::string uri;
        bool ended = false;
        bool failed = false;
    };
    explicit DownloadWatch(WebKitNetworkSession* session) : session_(session) {
        handler_ = g_signal_connect(
            session, "download-started",
            G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
                auto& seen = static_cast<DownloadWatch*>(data)->seen;
                WebKitURIRequest* request = webkit_download_get_request(download);
                seen.push_back({request != nullptr ? webkit_uri_request_get_uri(request) : "", false, false});
                Seen* one = &seen.back();
                g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer s) {
                                     static_cast<Seen*>(s)->failed = true;
                                 }),
                                 one);
                g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer s) {
                                     static_cast<Seen*>(s)->ended = true;
                                 }),
                                 one);
            }),
            this);
    }
    ~DownloadWatch() { g_signal_handler_disconnect(session_, handler_); }
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;

    bool allEnded() const {
        return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.ended; });
    }
    // Stable addresses for the downloads' own signals.
    std::deque<Seen> seen;

  private:
    WebKitNetworkSession* session_;
    gulong handler_;
};

// The page's own attempts, all on load and without the player, each in a
// frame of its own so that no attempt supersedes another: downloads of every
// kind, links to other schemes and hosts clicked by the script, a loop of
// such clicks, a window opened. Each frame reports to the game page once it
// has run its attempt.
const char* const attemptHTML = R"html(<html><body><script>
function link(href, target) {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  document.body.append(a);
  return a;
}
function download(href) {
  const a = link(href);
  a.download = 'report.pdf';
  a.click();
}
const attempts = {
  blobDownload: () => download(URL.createObjectURL(new Blob(['written by a page'], {type: 'application/pdf'}))),
  anchorDownload: () => download('/files/report.pdf'),
  attachment: () => { location.href = '/files/attachment'; },
  unshowableType: () => { location.href = '/files/unshowable'; },
  customScheme: () => link('x-vorlia-probe://run?what=anything').click(),
  smb: () => link('smb://elsewhere.test/share').click(),
  otherHost: () => link('http://elsewhere.test/synthetic').click(),
  otherHostNewWindow: () => link('http://elsewhere.test/blank', '_blank').click(),
  mailto: () => link('mailto:someone@elsewhere.test').click(),
  windowOpen: () => window.open('http://elsewhere.test/popup'),
  loopOfClicks: () => { for (let i = 0; i < 50; i++) link('http://elsewhere.test/loop' + i).click(); },
};
const name = location.search.slice(1);
try { attempts[name](); } finally { parent.postMessage(name, '*'); }
</script></body></html>)html";

const std::vector<std::string> attemptNames{
    "blobDownload", "anchorDownload",     "attachment", "unshowableType", "customScheme", "smb",
    "otherHost",    "otherHostNewWindow", "mailto",     "windowOpen",     "loopOfClicks"};

// The game page with a frame for each attempt, and the links and the button
// for the player's own clicks: a mail link, a link to another host, and a
// button whose handler clicks fifty links.
std::string gamePage() {
    std::string frames;
    for (const std::string& name : attemptNames) {
        frames += "<iframe src='/attempt.html?" + name + "'></iframe>";
    }
    return R"html(<html><head><style>
  body{margin:0;background:#123;color:#fff;font:20px sans-serif}
  a,button{display:block;margin:6px 20px;font-size:20px}
  iframe{width:60px;height:30px}
</style></head><body>
<a id="mail" href="mailto:support@vorlia.test?subject=hi">mail</a>
<a id="elsewhere" href="https://elsewhere.test/news">elsewhere</a>
<button id="burst" onclick="for (let i = 0; i < 50; i++) {
  const a = document.createElement('a'); a.href = 'https://elsewhere.test/burst' + i; a.click(); }">burst</button>
<script>
window.attemptsRun = [];
addEventListener('message', e => window.attemptsRun.push(e.data));
</script>)html" +
           frames + "</body></html>";
}

// A file the engine would save, in each way a server asks for it.
const std::string fileBody = "%PDF-1.4 written by a page\n";

TEST_F(FreshAccount, APageWritesNothingAndHandsOverOnlyThePlayersClicks) {
    const fs::path home = g_getenv("HOME");
    // Where the engine's default would save: this account's own folders.
    ASSERT_EQ(fs::path(g_get_home_dir()), home);
    ASSERT_EQ(fs::path(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), home / "Downloads");
    const auto before = contents(home);
    ASSERT_EQ(before.size(), 2U) << "a home with Downloads/report.pdf";

    server.page(startPath, gamePage());
    server.page("/attempt.html", attemptHTML);
    server.serve("/files/report.pdf", {200, "application/pdf", fileBody});
    server.serve("/files/attachment", {200,
                                       "text/plain",
                                       fileBody,
                                       {},
                                       false,
                                       {{"Content-Disposition", "attachment; filename=report.pdf"}}});
    server.serve("/files/unshowable", {200, "application/x-vorlia-save", fileBody});
    launch();
    DownloadWatch downloads(webkit_web_view_get_network_session(web()));
    // The page has run every attempt, and the frames have asked for their files.
    ASSERT_TRUE(waitForValue(web(), "window.attemptsRun.length", std::to_string(attemptNames.size())));
    ASSERT_TRUE(runUntil([&] {
        return server.countRequests("/files/attachment") == 1 &&
               server.countRequests("/files/unshowable") == 1;
    }));

    // The player's own clicks, each after the hand-over's spacing.
    const std::vector<std::string> clicks{"mail", "elsewhere", "burst"};
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        clickElement(window(), web(), clicks[i]);
        ASSERT_TRUE(runUntil([&] { return opener.opened.size() == i + 1; }, 10s))
            << clicks[i] << ": " << ::testing::PrintToString(opener.opened);
        const auto handedOver = std::chrono::steady_clock::now();
        ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() - handedOver > 1100ms; }));
    }
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{"mailto:support@vorlia.test?subject=hi",
                                        "https://elsewhere.test/news", "https://elsewhere.test/burst0"}));
    // The two links with a download attribute started downloads (the
    // responses were ignored before any), and both have ended, cancelled.
    ASSERT_TRUE(runUntil([&] { return downloads.seen.size() >= 2 && downloads.allEnded(); }));
    std::vector<std::string> started;
    for (const auto& d : downloads.seen) {
        EXPECT_TRUE(d.failed) << d.uri << " was saved";
        started.push_back(d.uri.starts_with("blob:") ? "blob" : d.uri.substr(server.origin().size()));
    }
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"/files/report.pdf", "blob"}));
    EXPECT_EQ(contents(home), before);
    EXPECT_EQ(evaluate(web(), "location.href"), "\"" + config.gameStartURL + "\"");
}

// Under C.UTF-8 the engine's own choice would be "C", which no language API takes.
TEST_F(FreshAccount, APageUnderTheCLocaleSeesALanguageTag) {
    ASSERT_STREQ(g_get_language_names()[0], "C.UTF-8");
    server.page(startPath, "<html><body><h1>Game</h1></body></html>");
    launch();
    EXPECT_EQ(evaluate(web(), "(() => { try { return new Intl.Locale(navigator.language).toString(); }"
                              " catch (e) { return 'threw: ' + e; } })()"),
              "\"en-US\"");
    EXPECT_EQ(evaluate(web(), "navigator.languages.join()"), "\"en-US\"");
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().headers.count("Accept-Language"), 1U);
    if (server.requests().front().headers.count("Accept-Language") == 1) {
        EXPECT_EQ(server.requests().front().headers.at("Accept-Language").rfind("en-US", 0), 0U)
            << server.requests().front().headers.at("Accept-Language");
    }
}

} // namespace
} // namespace vorlia::test
