// The file-system steps of an install: the private work folder, unpacking the
// verified archive into it, finding the new application folder, and starting
// the relaunch script. Plain functions on paths, callable off the main thread.
#pragma once

#include "base/expected.hpp"
#include "base/handle.hpp"
#include "rules/install_place.hpp"
#include "rules/install_rules.hpp"
#include "update/update_failure.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlia {

// The names inside the work folder.
inline constexpr std::string_view archiveFileName = "update.zip";
inline constexpr std::string_view relaunchScriptName = "swap.sh";

// "vrl-update-" followed by a fresh upper-case UUID, inside `temporaryFolder`.
std::filesystem::path newWorkFolderPath(const std::filesystem::path& temporaryFolder);

// An open descriptor (a file, or a folder held for its lock), closed when this goes.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// A work folder marked as in use, for as long as this lives: an flock on the
// folder itself, which the leftover sweep of any launcher tries first.
class WorkFolderLock {
  public:
    WorkFolderLock() = default;

    // Marks `folder` (a real folder, never through a link) without waiting:
    // fails when another lock holds it. The error is the system's description.
    static expected<WorkFolderLock, std::string> take(const std::filesystem::path& folder);

  private:
    explicit WorkFolderLock(int fd) : file_(fd) {}
    OpenFile file_; // the lock goes with the descriptor
};

// Removes the work folders that earlier updates left in `temporaryFolder`:
// the current user's own real folders named like one and last changed before
// `startedAt` (seconds since 1970; a folder this run is using is newer). One
// that still holds a new application folder of a version newer than
// `runningVersion` is kept: the player was asked to move it there by hand.
// So is one in use (locked) by another launcher, and the one that holds
// `runningFolder`, the running application folder.
// Links are never followed, and nothing another user owns is touched.
void removeLeftoverWorkFolders(const std::filesystem::path& temporaryFolder, std::string_view runningVersion,
                               std::int64_t startedAt, const std::filesystem::path& runningFolder);

// The folder to make a work folder in: the first of `places` (the temporary
// folder first, then the fallbacks) that can be made and that no other account
// can change (isSafeTemporaryFolderAt), resolved. A shared temporary folder
// that is not sticky would let another account replace the archive or the
// relaunch script between their writing and their use. The error is the
// first place's: the system's description, or that others may change it.
expected<std::filesystem::path, std::string>
chooseWorkPlace(const std::vector<std::filesystem::path>& places);

// Creates the archive file, new, private to the user and never through a
// link, open for writing the download and reading it back to unpack: the
// bytes unpacked are those that were hashed, whatever is later put at its name.
expected<OpenFile, std::string> createArchiveFile(const std::filesystem::path& file);

// Creates the work folder (and any missing parents), readable and writable by
// the user only. The error is the system's description of the failure.
expected<void, std::string> createPrivateFolder(const std::filesystem::path& folder);

// The entries directly inside a folder, hidden ones included, in the order the
// file system lists them.
expected<std::vector<FolderEntry>, std::string> listFolder(const std::filesystem::path& folder);

// Unpacks a zip archive into `destination`, keeping permissions (but never
// set-id bits). Fails, having written nothing outside `destination`, on a
// broken archive, on any entry that is not a plain relative name or would be
// written through a symbolic link, and on more entries or bytes than
// `limits` allow (stopping before the byte past them is written).
bool unpackArchive(int archive, const std::filesystem::path& destination, const UnpackLimits& limits = {});
// The same, from the archive file at a path.
bool unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                   const UnpackLimits& limits = {});

// The player's environment, which the relaunched launcher gets back: the
// launcher's own without the settings `notPassedOn` it made for itself.
Handle<char*> playerEnvironment(const std::vector<std::string>& notPassedOn);

// The environment the relaunch script runs with: the player's, with PATH
// fixed to the system's folders, so that no folder of the player's PATH
// (".", an empty entry) can put another program in place of the script's
// commands. The script gives the player's PATH back to the launcher it starts.
Handle<char*> relaunchEnvironment(const std::vector<std::string>& notPassedOn);

// Whether every library the program needs resolves in `environment`, as its
// ELF interpreter's `--list` reports it: that runs none of the program's
// code. A program that names no interpreter needs no library.
bool librariesResolve(const std::filesystem::path& program, char** environment);

// Unpacks the archive (the open file the download wrote) into the work
// folder and finds the new application folder there: couldNotBeUnpacked for
// a broken archive, one beyond `limits` or one without a usable application
// folder at its top (including one whose program could not start here with
// `environment`), systemError when the folder cannot be listed.
expected<std::filesystem::path, UpdateFailure> unpackUpdate(const std::filesystem::path& workFolder,
                                                            int archive, char** environment,
                                                            const UnpackLimits& limits = {});

// Writes the relaunch script into the work folder (which only the player
// can write: it is private, in a place chooseWorkPlace took) and starts it with `shell`
// in a session of its own, so that it outlives the launcher; once this
// process has ended it swaps `newFolder` in for `applicationFolder`. It runs
// in "/" with relaunchEnvironment(notPassedOn), and starts the new launcher
// with the player's PATH. The error is the system's description of the failure.
expected<void, std::string> startRelaunchScript(const std::filesystem::path& workFolder,
                                                const std::filesystem::path& applicationFolder,
                                                const std::filesystem::path& newFolder,
                                                const std::string& shell,
                                                const std::vector<std::string>& notPassedOn);

} // namespace vorlia
