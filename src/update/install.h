// The update installation: the kept update's package downloaded, its signature and signed version checked,
// then handed to the installer, which puts it in place of the installed tree and starts the new program.
//
// Invariants of the tree installer:
// - The package is never held in memory: it is downloaded, under kPackageBytes, into a staging folder made
//   for this run (mode 0700, owned by the user, named tolvix-update-XXXXXX) and verified from that file.
// - A staging folder is locked (flock) by the process that made it for as long as it exists; one that nobody
//   holds is what a killed installation left, and is removed at start-up and before the next installation.
// - Nothing is unpacked that was not verified: right before it is unpacked the folder and the file are checked
//   again and the file's bytes must hash to what was verified; a file changed in between is refused.
// - The new tree is unpacked beside the installed one and the two are exchanged in one rename, so the
//   installation folder always holds a whole tree, the old or the new.
// - Only a folder holding the installation marker is ever replaced, and only by a package holding it too.
#pragma once
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/update_state.h"

namespace tolvix::update {

// Every installed tree holds it at its root; a build run from its build folder has none and is never replaced.
inline constexpr std::string_view kTreeMarker = "tolvix-install.txt";

// The largest package downloaded; a longer one ends its download.
inline constexpr std::size_t kPackageBytes = std::size_t{1} << 30;

// One installation's private folder, locked by this process until it is dropped, which removes it.
class Staging {
public:
    Staging(std::filesystem::path folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}
    Staging(Staging&& other) noexcept;
    Staging& operator=(Staging&&) = delete;
    ~Staging();
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path package() const { return folder_ / "package.zip"; }

private:
    std::filesystem::path folder_;
    int lockFd_ = -1;
};

// Makes and locks a new staging folder under `root`.
Result<Staging> make_staging(const std::filesystem::path& root);
// Removes the staging folders under `root` that no running process holds; gives how many.
std::size_t remove_stale_staging(const std::filesystem::path& root);

class Installer {
public:
    virtual ~Installer() = default;
    // Before anything is downloaded: whether this run can put `version` in place at all, or the user's text
    // that says how the new version is installed instead.
    virtual Result<void> can_install(std::string_view version) = 0;
    // The folder the package is downloaded into.
    virtual Result<Staging> stage() = 0;
    // Puts the staged package, a ZIP archive of the installed tree whose BLAKE2b-512 is `verified`, in place.
    virtual Result<void> replace_tree(const Staging& staging, const std::array<unsigned char, 64>& verified) = 0;
    // Starts the installed program again in place of this process; returns only on failure.
    virtual Result<void> restart() = 0;
};

struct Relaunch {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // argv, the program's name first
};
// execv; returns only with the reason it failed.
Result<void> exec_program(const Relaunch& relaunch);

class TreeInstaller : public Installer {
public:
    // The installed tree is the executable's folder; the private folders are made under `privateRoot`.
    TreeInstaller(Relaunch relaunch, std::filesystem::path privateRoot,
                  std::function<Result<void>(const Relaunch&)> exec = exec_program);
    // An installed tree that this user may not replace (a system-wide installation) is updated by its package.
    Result<void> can_install(std::string_view version) override;
    // Removes what killed installations left first.
    Result<Staging> stage() override;
    Result<void> replace_tree(const Staging& staging, const std::array<unsigned char, 64>& verified) override;
    Result<void> restart() override;

    // Runs between the staging of the package and its use; tests change the file there.
    std::function<void(const std::filesystem::path& staged)> afterStaging;

private:
    Relaunch relaunch_;
    std::filesystem::path privateRoot_;
    std::function<Result<void>(const Relaunch&)> exec_;
};

// The folder for a run's private folders: $XDG_RUNTIME_DIR when set, else the temporary folder.
std::filesystem::path private_root();

// The command's body: asks the installer whether it can install the kept update (which stays kept when it
// cannot), then takes it out of the state (leaving it empty), downloads, verifies and installs it, and restarts.
Result<void> install(UpdateState& state, Installer& installer);

// The package's download into the staging folder and its verification there, with the updater's English texts;
// gives the BLAKE2b-512 of the verified file.
Result<std::array<unsigned char, 64>> fetch_verified(const Update& update, const Staging& staging);

namespace testing {
// A smaller bound than kPackageBytes, so that a test reaches it quickly; none puts it back.
void set_package_bytes(std::optional<std::size_t> bytes);
}  // namespace testing

}  // namespace tolvix::update
