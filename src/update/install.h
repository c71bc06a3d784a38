// The update installation: the kept update's package downloaded, its signature and signed version checked,
// then handed to the installer, which puts it in place of the installed tree and starts the new program.
//
// Invariants of the tree installer:
// - Nothing is unpacked that was not verified: the package is staged in a folder made for this run (mode
//   0700, owned by the user), and right before it is unpacked the folder and the file are checked again and
//   the file's bytes must hash to what was verified; a file changed in between is refused.
// - The new tree is unpacked beside the installed one and the two are exchanged in one rename, so the
//   installation folder always holds a whole tree, the old or the new.
// - Only a folder holding the installation marker is ever replaced, and only by a package holding it too.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/update_state.h"

namespace tolvix::update {

// Every installed tree holds it at its root; a build run from its build folder has none and is never replaced.
inline constexpr std::string_view kTreeMarker = "tolvix-install.txt";

class Installer {
public:
    virtual ~Installer() = default;
    // Puts the package, a ZIP archive of the installed tree whose BLAKE2b-512 is `verified`, in place.
    virtual Result<void> replace_tree(std::string_view package, const std::array<unsigned char, 64>& verified) = 0;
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
    Result<void> replace_tree(std::string_view package, const std::array<unsigned char, 64>& verified) override;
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

// The command's body: takes the kept update out of the state (leaving it empty), downloads, verifies and
// installs it, and restarts.
Result<void> install(UpdateState& state, Installer& installer);

// The package's download and verification alone, with the updater's English texts.
Result<std::string> fetch_verified(const Update& update);

}  // namespace tolvix::update
