// Listening to what the launcher plays, on a sound server of the test's own:
//
//   SoundServer server;                      // PulseAudio on a socket in a private folder
//   Recording recording = server.record();   // its one sink's monitor, to a raw file
//   ... start the launcher with server.clientSettings() ...
//   recording.mark();                        // now and then, while waiting: ties samples to the clock
//   auto tone = findTone(recording.samples(), 440.0);
//
// The server's folder holds its socket, state and a client configuration that
// forbids autospawn, so that no client of the test ever starts or reaches a
// player's own server. noSoundServer() gives a client the same settings with
// nothing listening behind them.
#pragma once

#include "support/process.hpp"
#include "support/temp_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlia::test {

constexpr int recordingRate = 48000; // mono, signed 16-bit

class Recording {
  public:
    Recording(const std::string& server, const std::filesystem::path& file);
    bool started() const { return parec_.started(); }
    // Notes the wall clock beside the samples recorded so far; the earliest
    // reading of all the notes is when the first sample was recorded.
    void mark();
    // The wall-clock time (seconds since the epoch) of sample 0.
    double startedAt() const;
    // What is recorded so far.
    std::vector<std::int16_t> samples() const;
    // Ends the recording and returns all of it.
    std::vector<std::int16_t> stop();

  private:
    std::filesystem::path file_;
    Process parec_;
    std::vector<std::pair<double, std::uintmax_t>> marks_;
};

class SoundServer {
  public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Empty once the server answers; otherwise why it does not.
    const std::string& failure() const { return failure_; }
    // PULSE_SERVER and PULSE_CLIENTCONFIG for a client of this server.
    Settings clientSettings() const;
    Recording record(const std::string& name = "recording") const;

  private:
    TempFolder folder_;
    std::string address_;
    std::optional<Process> server_;
    std::string failure_;
};

// A client's settings that point at a socket where no server listens, with autospawn off.
Settings noSoundServer(const std::filesystem::path& folder);

// Where a tone of `frequency` sounds in a recording: the first 20 ms window
// from `from` on (in samples) whose level at that frequency stands 30 dB above
// the recording's silence and carries most of the window's energy.
struct Tone {
    double onset = 0;   // seconds from the recording's start
    double levelDb = 0; // the tone's level in its first 200 ms, dBFS
    double floorDb = 0; // the recording's quietest 20 ms window at that frequency, dBFS
};
std::optional<Tone> findTone(const std::vector<std::int16_t>& samples, double frequency,
                             std::size_t from = 0);

} // namespace vorlia::test
