// A real game in the launcher: a page built on Phaser 3 and
// reconnecting-websocket (tests/window/game/, vendored from the npm registry by
// the GameLane.Vendor set-up), played from the stand-in game host with its gate
// strict, as the real host keeps it: an asset or the socket asked for off the
// gated path answers 403. What arrived, and with which token, is read from the
// host's own log; that the scene drew, from the screen.
#include "base/handle.hpp"
#include "demo/route.hpp"
#include "support/standin.hpp"
#include "window/game_engine.hpp"
#include "window/game_window.hpp"
#include "window/support/window_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vorlia::test {
namespace {

const std::filesystem::path gameFolder = std::filesystem::path(VORLIA_BINARY_DIR) / "game-lane" / "game";

std::optional<nlohmann::json> pageReport(const StandIn& hosts) {
    for (const auto& line : hosts.requests()) {
        if (line.value("path", "") == "/act_web_tiyan/report" && line.contains("body")) {
            return nlohmann::json::parse(line["body"].get<std::string>(), nullptr, false);
        }
    }
    return std::nullopt;
}

// The host's log lines for one method and path.
std::vector<nlohmann::json> served(const StandIn& hosts, const std::string& method, const std::string& path) {
    std::vector<nlohmann::json> lines;
    for (const auto& line : hosts.requests()) {
        if (line.value("listener", "") == "https" && line.value("method", "") == method &&
            line.value("path", "") == path) {
            lines.push_back(line);
        }
    }
    return lines;
}

// How many of a screenshot's pixels are within a few steps of a colour.
std::size_t pixelsOf(const std::filesystem::path& png, std::array<int, 3> rgb) {
    std::size_t count = 0;
    for (const auto& p : picturePixels(png)) {
        const bool near =
            std::abs(p[0] - rgb[0]) <= 6 && std::abs(p[1] - rgb[1]) <= 6 && std::abs(p[2] - rgb[2]) <= 6;
        count += near ? 1 : 0;
    }
    return count;
}

class GameLaneTest : public WindowTest {};

TEST_F(GameLaneTest, ARealGameReachesItsHostOnlyThroughTheGateAndDraws) {
    ASSERT_TRUE(std::filesystem::exists(gameFolder / "act_web_tiyan" / "lib" / "phaser.min.js"))
        << "the game lane is not laid out in " << gameFolder
        << ": its set-up test, GameLane.Vendor (tests/window/game/vendor.sh), runs before it";
    StandInOptions options;
    options.gameDir = gameFolder;
    options.strictGate = true;
    StandIn hosts(options);
    const Config config = hosts.config();
    RecordingOpener opener;
    auto engine =
        std::make_unique<GameEngine>(gameEngineSettings(config, demo::standInHooks(config)), opener);
    auto game = std::make_unique<GameWindow>(app, gameWindowSettings(config), *engine);
    engine->start();
    game->window().present();

    // The page reports once every one of its loads has ended, one way or the other.
    ASSERT_TRUE(runUntil([&] { return pageReport(hosts).has_value(); }, 120s));
    const nlohmann::json report = *pageReport(hosts);
    for (const char* check : {"loader", "movie", "next-fetch", "next-xhr", "save", "save-next", "socket"}) {
        EXPECT_EQ(report["checks"][check].value("passed", false), true) << check << ": " << report;
    }

    // Every gated request arrived on the gated path with an accepted token:
    // the loader's pictures (blob), level data and sound (array buffers), the
    // movie fetched as a Request, the data built from the movie's reported
    // address by fetch and by XMLHttpRequest (not rewritten a second time),
    // the saved game posted as a Request with its body, to the address the page
    // gave and to one built from the movie's, and the socket.
    const struct Expected {
        const char* method;
        const char* path;
        std::size_t count;
    } expected[] = {
        {"GET", "/g/act_web_tiyan/assets/ship.dat", 1},
        {"GET", "/g/act_web_tiyan/assets/level.dat", 1},
        {"GET", "/g/act_web_tiyan/assets/chime.dat", 1},
        {"GET", "/g/act_web_tiyan/assets/movie.swf", 1},
        {"GET", "/g/act_web_tiyan/assets/next.dat", 2},
        {"POST", "/g/act_web_tiyan/assets/save.dat", 2},
        {"GET", "/g/ws/game", 1},
    };
    // The host logs a request once it has answered it, which may come just after the page heard the answer.
    runUntil(
        [&] {
            return std::all_of(std::begin(expected), std::end(expected), [&](const Expected& e) {
                return served(hosts, e.method, e.path).size() >= e.count;
            });
        },
        10s);
    for (const Expected& e : expected) {
        const auto lines = served(hosts, e.method, e.path);
        EXPECT_EQ(lines.size(), e.count) << e.method << " " << e.path;
        for (const auto& line : lines) {
            EXPECT_EQ(line.value("token", ""), "accepted") << line;
            EXPECT_EQ(line.value("host", ""), config.gameHost) << line;
        }
    }
    std::multiset<std::string> bodies;
    for (const auto& line : served(hosts, "POST", "/g/act_web_tiyan/assets/save.dat")) {
        bodies.insert(line.value("body", ""));
    }
    EXPECT_EQ(bodies, (std::multiset<std::string>{"score=42&level=1", "score=43&level=2"}));
    EXPECT_EQ(served(hosts, "GET", "/act_web_tiyan/assets/sea.png").size(), 1u)
        << "a picture that is no gated asset loads from its own path";

    // None went off the gate, none was refused, none was rewritten twice.
    const std::regex asset("/act_web_tiyan/.*\\.(swf|dat)", std::regex::icase);
    for (const auto& line : hosts.requests()) {
        const std::string path = line.value("path", "");
        EXPECT_FALSE(std::regex_match(path, asset)) << "asked for off the gate: " << line;
        EXPECT_NE(path, "/ws/game") << line;
        EXPECT_NE(path.rfind("/g/g/", 0), 0u) << line;
        if (path.rfind("/g/", 0) == 0) {
            EXPECT_EQ(line.value("token", ""), "accepted") << line;
        }
        if (path.rfind("/act_web_tiyan/", 0) == 0) {
            EXPECT_LT(line.value("status", 0), 400) << line;
        }
    }

    // The scene on screen: the background, the gated picture (scaled) and the
    // island in the level data's colour.
    const std::array<int, 3> background{0x1f, 0x6f, 0x3f};
    const std::array<int, 3> ship{0xff, 0x88, 0x00};
    const std::array<int, 3> island{0xa0, 0x40, 0xe0};
    std::filesystem::path shot;
    const bool drawn = runUntil(
        [&] {
            shot = saveScreenshot("game-lane");
            // Nine tenths of each shape: the edges of a scaled picture may blend.
            return pixelsOf(shot, background) > 20000 && pixelsOf(shot, ship) >= 192 * 128 * 9 / 10 &&
                   pixelsOf(shot, island) >= 160 * 120 * 9 / 10;
        },
        60s);
    EXPECT_TRUE(drawn) << shot << ": background " << pixelsOf(shot, background) << ", ship "
                       << pixelsOf(shot, ship) << ", island " << pixelsOf(shot, island) << "; " << report;
    game.reset();
    engine.reset();
}

} // namespace
} // namespace vorlia::test
