// The game's sound, heard: the demo launcher plays the stand-in's sound page
// (tests/window/sound/) against a private PulseAudio server whose one sink the
// test records, and nobody clicks. Each kind of sound a browser game makes (an
// <audio autoplay> in each format, play() from a timer, an AudioContext made
// at load, a <video autoplay> with a sound track, and an element made at load
// and played later) must report that it plays and be found in the recording at
// its own frequency. Without any sound server the same page runs to its end
// and the main loop keeps its pace.
#include "support/sound.hpp"
#include "support/standin.hpp"
#include "window/support/window_test.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vorlia::test {
namespace {

// The page's cases in its order, each with the frequency of its tone.
struct SoundCase {
    const char* name;
    double frequency;
    const char* file; // under sound/, "" for the AudioContext's oscillator
    const char* encode;
};

// gst-launch-1.0 pipelines that end in the tone's encoder and container;
// each is fed one second of the case's sine.
const SoundCase soundCases[] = {
    {"vorbis", 440, "tone-vorbis.ogg", "audioconvert ! vorbisenc ! oggmux"},
    {"opus", 554, "tone-opus.opus", "audioconvert ! opusenc ! oggmux"},
    {"mp3", 659, "tone-mp3.mp3", "audioconvert ! lamemp3enc"},
    {"aac", 740, "tone-aac.m4a", "audioconvert ! avenc_aac ! mp4mux"},
    {"wav", 831, "tone-wav.wav", "wavenc"},
    {"timer", 988, "tone-timer.ogg.dat", "audioconvert ! vorbisenc ! oggmux"},
    {"context", 1175, "", ""},
    {"video", 1480, "tone-video.webm", ""},
    {"late", 1319, "tone-late.ogg.dat", "audioconvert ! vorbisenc ! oggmux"},
};

// How long the late case's element waits, made and loaded, before it plays.
constexpr int lateDelayMs = 3000;

std::string sine(double frequency) {
    std::ostringstream text;
    text << "audiotestsrc wave=sine volume=0.5 num-buffers=48 samplesperbuffer=1000 freq=" << frequency
         << " ! audio/x-raw,rate=48000,channels=1";
    return text.str();
}

// The stand-in's game folder: the sound page and its tones, made now.
void makeSoundGame(const std::filesystem::path& root) {
    const auto folder = root / "act_web_tiyan";
    std::filesystem::create_directories(folder / "sound");
    std::filesystem::copy_file(std::filesystem::path(VORLIA_SOURCE_DIR) /
                                   "tests/window/sound/act_web_tiyan/index.html",
                               folder / "index.html");
    for (const SoundCase& c : soundCases) {
        const auto file = (folder / "sound" / c.file).string();
        std::string pipeline;
        if (std::string(c.name) == "video") {
            pipeline = "videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,framerate=25/1 ! "
                       "vp8enc deadline=1 ! webmmux name=mux ! filesink location=" +
                       file + " " + sine(c.frequency) + " ! audioconvert ! vorbisenc ! mux.";
        } else if (*c.file != '\0') {
            pipeline = sine(c.frequency) + " ! " + c.encode + " ! filesink location=" + file;
        } else {
            continue;
        }
        const CommandResult made = runCommand("gst-launch-1.0 -q -e " + pipeline, 60s);
        ASSERT_TRUE(made.succeeded()) << pipeline << ": " << made.failure;
        ASSERT_GT(std::filesystem::file_size(file), 0U) << file;
    }
}

// The page's report of each case, by name, as the stand-in logged them.
std::map<std::string, nlohmann::json> caseReports(const StandIn& hosts) {
    std::map<std::string, nlohmann::json> reports;
    for (const auto& line : hosts.requests()) {
        if (line.value("path", "") == "/act_web_tiyan/report" && line.contains("body")) {
            auto body = nlohmann::json::parse(line["body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.contains("case")) {
                reports[body["case"].get<std::string>()] = body;
            }
        }
    }
    return reports;
}

bool allReported(const StandIn& hosts) {
    return caseReports(hosts).size() == std::size(soundCases);
}

// When the page saw its case start: the element's "playing", the context "running".
std::optional<double> startedAt(const nlohmann::json& report) {
    for (const char* event : {"playing", "running"}) {
        if (report["events"].contains(event)) {
            return report["events"][event].get<double>() / 1000.0;
        }
    }
    return std::nullopt;
}

class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override { makeSoundGame(game.path()); }

    TempFolder game;
    TempFolder home;
};

TEST_F(SoundTest, EveryKindOfGameSoundPlaysWithoutAClickAndIsHeard) {
    if (HasFatalFailure()) {
        return;
    }
    const SoundServer server;
    ASSERT_EQ(server.failure(), "");
    Recording recording = server.record();
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(runUntil(
        [&] {
            recording.mark();
            return std::isfinite(recording.startedAt());
        },
        20s));

    StandInOptions options;
    options.gameDir = game.path();
    const StandIn hosts(options);
    Settings settings = server.clientSettings();
    settings.emplace_back("VORLIA_DEMO_START_QUERY", "lateDelay=" + std::to_string(lateDelayMs));
    const Process launcher = startDemoLauncher(hosts, home.path(), settings);
    ASSERT_TRUE(launcher.started()) << launcher.failure();
    const bool reported = runUntil(
        [&] {
            recording.mark();
            return allReported(hosts) || launcher.ended();
        },
        180s);
    const auto reports = caseReports(hosts);
    ASSERT_TRUE(reported && allReported(hosts)) << "cases reported: " << reports.size();

    // The late case's sound may come after its page saw it end: the
    // recording goes on until it is heard, or for twice its delay.
    const SoundCase& late = soundCases[std::size(soundCases) - 1];
    std::vector<std::int16_t> samples;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * lateDelayMs);
    while (!findTone(samples = recording.samples(), late.frequency) &&
           std::chrono::steady_clock::now() < giveUp) {
        runUntil(
            [&] {
                recording.mark();
                return false;
            },
            250ms);
    }
    samples = recording.stop();
    const double recordingStart = recording.startedAt();

    for (const SoundCase& c : soundCases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json& report = reports.at(c.name);
        EXPECT_FALSE(report.value("timedOut", false)) << report;
        if (std::string_view(c.file).ends_with(".dat")) {
            EXPECT_EQ(report.value("gate", "").rfind("accepted 200 /g/act_web_tiyan/sound/", 0), 0U)
                << report;
        }
        if (std::string(c.name) == "context") {
            EXPECT_EQ(report.value("context", ""), "running") << report;
        }
        if (std::string(c.name) == "timer" || std::string(c.name) == "late") {
            EXPECT_EQ(report.value("play", ""), "resolved") << report;
        }
        EXPECT_TRUE(report.value("advanced", false)) << "its time did not advance: " << report;
        const auto started = startedAt(report);
        EXPECT_TRUE(started.has_value()) << report;

        const auto tone = findTone(samples, c.frequency);
        EXPECT_TRUE(tone.has_value()) << c.frequency << " Hz is not in the recording";
        if (!tone) {
            continue;
        }
        EXPECT_GT(tone->levelDb, tone->floorDb + 30) << c.frequency << " Hz";
        if (started) {
            const double delay = recordingStart + tone->onset - *started;
            std::cout << c.name << ": " << c.frequency << " Hz at " << tone->levelDb << " dBFS (floor "
                      << tone->floorDb << "), heard " << std::lround(delay * 1000)
                      << " ms after the page saw it start\n";
            RecordProperty(std::string(c.name) + "DelayMs", std::to_string(std::lround(delay * 1000)));
            if (std::string(c.name) == "late") {
                // The engine's known fault (docs/sound.md): an element made
                // early sounds late by about the time it sat paused. A
                // smaller delay means the engine changed: measure it, update
                // the note, and make this the 100 ms check.
                EXPECT_GT(delay, lateDelayMs / 2000.0)
                    << "the engine no longer holds back a sound made early and played late";
            }
        }
    }
}

// The long-session goal for the main loop: no turn works 50 ms or more
// (docs/performance.md). A turn blocked in a call for longer than the
// engine's usual loads take would be a hang; the time the main thread spent
// ready to run but without a core is the machine's, and is left out.
constexpr double workGoalMs = 50;
constexpr double blockedLimitMs = 250;

struct Stall {
    double stallMs = 0;
    double workMs = 0;
    double blockedMs = 0;
};

// The longest turns, by work and by time blocked, of those that ended after
// `since` (wall clock, seconds), from the stall probe's log; the probe stamps
// turns on the monotonic clock, which every process of the machine shares.
std::pair<Stall, Stall> longestTurns(const std::filesystem::path& log, double since) {
    const double monotonicSince =
        since - static_cast<double>(g_get_real_time() - g_get_monotonic_time()) / G_USEC_PER_SEC;
    std::pair<Stall, Stall> longest;
    std::ifstream in(log);
    long long end = 0;
    long long stall = 0;
    long long cpu = 0;
    long long wait = 0;
    while (in >> end >> stall >> cpu >> wait) {
        if (static_cast<double>(end) / G_USEC_PER_SEC < monotonicSince) {
            continue;
        }
        const Stall turn{static_cast<double>(stall) / 1000.0, static_cast<double>(cpu) / 1000.0,
                         static_cast<double>(stall - cpu - std::max(wait, 0LL)) / 1000.0};
        if (turn.workMs > longest.first.workMs) {
            longest.first = turn;
        }
        if (turn.blockedMs > longest.second.blockedMs) {
            longest.second = turn;
        }
    }
    return longest;
}

// When the page's first sound could play: its element loaded enough.
double firstSoundAt(const StandIn& hosts) {
    const auto reports = caseReports(hosts);
    const auto first = reports.find(soundCases[0].name);
    if (first == reports.end() || !first->second["events"].contains("canplay")) {
        return 0;
    }
    return first->second["events"]["canplay"].get<double>() / 1000.0;
}

TEST_F(SoundTest, WithoutASoundServerTheGamePlaysOnSilently) {
    if (HasFatalFailure()) {
        return;
    }
    StandInOptions options;
    options.gameDir = game.path();
    const StandIn hosts(options);
    TempFolder folder;
    const auto stalls = folder.path() / "stalls.log";
    Settings settings = noSoundServer(folder.path());
    settings.emplace_back("VORLIA_DEMO_STALL_LOG", stalls.string());
    settings.emplace_back("VORLIA_DEMO_START_QUERY", "lateDelay=" + std::to_string(lateDelayMs));
    const Process launcher = startDemoLauncher(hosts, home.path(), settings);
    ASSERT_TRUE(launcher.started()) << launcher.failure();

    // The page ran every case to its end, and the launcher still runs.
    ASSERT_TRUE(runUntil([&] { return allReported(hosts) || launcher.ended(); }, 180s));
    ASSERT_TRUE(allReported(hosts));
    EXPECT_FALSE(launcher.ended());
    for (const auto& [name, report] : caseReports(hosts)) {
        std::cout << name << " without a sound server: " << report << "\n";
    }
    // The start and the page's first frame have goals of their own
    // (docs/performance.md); from the first sound on, the main loop's.
    const auto [working, blocked] = longestTurns(stalls, firstSoundAt(hosts));
    std::cout << "from the first sound on, the most work in one turn: " << working.workMs << " ms (of a "
              << working.stallMs << " ms turn); the longest blocked: " << blocked.blockedMs << " ms\n";
    RecordProperty("mostWorkInOneTurnMs", std::to_string(std::lround(working.workMs)));
    EXPECT_LT(working.workMs, workGoalMs);
    EXPECT_LT(blocked.blockedMs, blockedLimitMs);
}

} // namespace
} // namespace vorlia::test
