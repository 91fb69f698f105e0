/*
 * Runs a private PulseAudio server for tests and listens to what it plays. The SoundServer
 * constructor builds home, runtime and state folders and starts the server with one null sink and
 * one unix socket there. It then polls `pactl info` until the server answers or 30 s pass, keeping
 * the reason in failure_ if it never does. Recording runs parec on that sink's monitor into a raw
 * file, and mark() pairs wall-clock readings with file sizes so startedAt() can place sample 0 in
 * time. findTone() scans the samples with a Goertzel filter in 20 ms windows for the onset of one
 * frequency.
 */
#include "support/sound.hpp"

#include "support/main_loop.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

namespace vorlia::test {

namespace {

constexpr const char* sinkName = "vorlia_test";

// A client configuration that never starts a server of its own.
std::filesystem::path writeClientConfig(const std::filesystem::path& folder) {
    const auto file = folder / "client.conf";
    // With autospawn off, a client that finds no server does not start one of its own.
    std::ofstream(file) << "autospawn = no\n";
    return file;
}

} // namespace

SoundServer::SoundServer() {
    const auto& dir = folder_.path();
    for (const char* sub : {"home", "runtime", "state"}) {
        std::filesystem::create_directories(dir / sub);
    }
    // Owner-only access is what the XDG base directory rules ask of a runtime folder.
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    writeClientConfig(dir);
    const auto socket = dir / "native";
    address_ = "unix:" + socket.string();
    // Its own home, runtime and state folders, no session bus and no default
    // script: nothing of a player's server is read, reached or replaced.
    ProcessOptions options;
    options.environment =
        environmentWith({{"HOME", (dir / "home").string()},
                         {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                         {"XDG_CONFIG_HOME", (dir / "home").string()},
                         {"PULSE_RUNTIME_PATH", (dir / "runtime").string()},
                         {"PULSE_STATE_PATH", (dir / "state").string()}},
                        {"DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_SINK"});
    options.output = dir / "server.log";
    // -n skips the default script. The null sink runs at 48000 Hz, one channel, s16le, the format
    // parec records. auth-anonymous lets clients connect without a cookie, and exit-idle-time=-1
    // keeps the server running while idle.
    server_.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                             "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
                                             "--log-target=stderr", "--log-level=error",
                                             std::string("--load=module-null-sink sink_name=") + sinkName +
                                                 " rate=48000 channels=1 format=s16le",
                                             "--load=module-native-protocol-unix socket=" + socket.string() +
                                                 " auth-anonymous=1"},
                    options);
    if (!server_->started()) {
        failure_ = "pulseaudio did not start: " + server_->failure();
        return;
    }
    const auto answers = [&] {
        // A server that has ended also counts, so the wait stops at once instead of running to the
        // deadline.
        return runCommand({"pactl", "-s", address_, "info"}, 5s).succeeded() || server_->ended();
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!answers() && std::chrono::steady_clock::now() < deadline) {
        // The server announces no readiness: `pactl info` answering is the
        // event, asked for again at a bounded pace until the deadline.
        runFor(100ms);
    }
    // Checked again after the loop, which also stops at the deadline or when the server died; the
    // server's log then goes into the failure text.
    if (server_->ended() || !runCommand({"pactl", "-s", address_, "info"}, 5s).succeeded()) {
        std::ifstream log(dir / "server.log");
        failure_ = "the private sound server does not answer: " +
                   std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }
}

SoundServer::~SoundServer() {
    if (server_) {
        server_->end(5s);
    }
}

Settings SoundServer::clientSettings() const {
    return {{"PULSE_SERVER", address_}, {"PULSE_CLIENTCONFIG", (folder_.path() / "client.conf").string()}};
}

Recording SoundServer::record(const std::string& name) const {
    return Recording(address_, folder_.path() / (name + ".raw"));
}

Settings noSoundServer(const std::filesystem::path& folder) {
    // Nothing creates "no-server" in that folder, so a client given these settings finds no
    // socket.
    return {{"PULSE_SERVER", "unix:" + (folder / "no-server").string()},
            {"PULSE_CLIENTCONFIG", writeClientConfig(folder).string()}};
}

// Records the sink's monitor in the sink's own format; the 10 ms latency asks parec for small,
// frequent writes so the file's size follows the sound closely.
Recording::Recording(const std::string& server, const std::filesystem::path& file)
    : file_(file), parec_({"parec", "-s", server, "-d", std::string(sinkName) + ".monitor", "--raw",
                           "--format=s16le", "--rate=" + std::to_string(recordingRate), "--channels=1",
                           "--latency-msec=10", file.string()}) {}

void Recording::mark() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file_, error);
    if (!error && size > 0) {
        // A missing or empty file has no sample to tie the clock to, so no note is kept.
        marks_.emplace_back(static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC, size);
    }
}

double Recording::startedAt() const {
    // Each note can only be late (the samples reach the file after they were
    // recorded), so the earliest start they imply is the closest.
    double start = std::numeric_limits<double>::infinity();
    for (const auto& [at, size] : marks_) {
        // size / 2 is the sample count. A note at 100.0 s with 96000 bytes is 48000 samples, 1 s
        // at 48000 Hz, so sample 0 was recorded at 99.0 s at the latest.
        start = std::min(start, at - static_cast<double>(size / 2) / recordingRate);
    }
    // With no notes this is infinity.
    return start;
}

std::vector<std::int16_t> Recording::stop() {
    // A last note just before parec ends covers the whole file.
    mark();
    parec_.end(5s);
    return samples();
}

std::vector<std::int16_t> Recording::samples() const {
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd trailing byte, half a sample, is dropped.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

namespace {

// 960 samples at 48000 Hz.
constexpr std::size_t window = recordingRate / 50; // 20 ms

struct WindowLevel {
    double toneDb;
    double share; // of the window's energy at the tone's frequency
};

// Goertzel's filter over one Hann-windowed stretch: the tone's amplitude.
WindowLevel levelAt(const std::int16_t* x, double frequency) {
    // The angle per sample: 440 Hz gives 2π·440/48000 ≈ 0.0576 rad.
    const double w = 2 * std::numbers::pi * frequency / recordingRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    double energy = 0;
    for (std::size_t n = 0; n < window; ++n) {
        const double sample = x[n] / 32768.0;
        energy += sample * sample;
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / window);
        const double s0 = sample * hann + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Goertzel's squared magnitude of the window's component at that frequency.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // The Hann window halves a sine's amplitude.
    const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / (window * 0.5);
    const double meanSquare = energy / window;
    // A zero amplitude is clamped to 1e-6, so the lowest level is -120 dB and a full-scale sine
    // gives 0 dB. share compares the sine's mean square, A²/2, with the window's, capped at 1.
    return {20 * std::log10(std::max(amplitude, 1e-6)),
            meanSquare > 0 ? std::min(1.0, amplitude * amplitude / 2 / meanSquare) : 0};
}

} // namespace

std::optional<Tone> findTone(const std::vector<std::int16_t>& samples, double frequency, std::size_t from) {
    if (samples.size() < window) {
        return std::nullopt;
    }
    // Starting at 0 caps the floor at 0 dB; this scan covers whole windows from sample 0, whatever
    // `from` is.
    double floorDb = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        floorDb = std::min(floorDb, levelAt(samples.data() + at, frequency).toneDb);
    }
    // Half-window steps find the onset to 10 ms.
    for (std::size_t at = from; at + window <= samples.size(); at += window / 2) {
        const WindowLevel level = levelAt(samples.data() + at, frequency);
        // The level must stand well above the quietest window, and the frequency must carry more
        // than half the window's energy, so loud broadband noise does not count.
        if (level.toneDb > floorDb + 30 && level.share > 0.5) {
            double loudest = level.toneDb;
            // The reported level is the loudest whole window within 200 ms (9600 samples, ten
            // windows) of the onset, cut short at the recording's end.
            for (std::size_t more = at; more + window <= std::min(samples.size(), at + recordingRate / 5);
                 more += window) {
                loudest = std::max(loudest, levelAt(samples.data() + more, frequency).toneDb);
            }
            // A match at sample 24000 gives an onset of 0.5 s.
            return Tone{static_cast<double>(at) / recordingRate, loudest, floorDb};
        }
    }
    return std::nullopt;
}

} // namespace vorlia::test
