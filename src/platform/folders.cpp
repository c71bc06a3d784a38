/*
 * Computes the application's folders from the XDG variables, with fixed places under $HOME as the
 * fallback, and returns a missing base as a failure. The folders are neither created nor checked
 * for existence here.
 */
#include "platform/folders.h"

#include <cstdlib>

namespace tolvix::platform {

namespace {

// A relative XDG value is invalid by the base-directory rules and must be ignored.
Result<std::filesystem::path> base_dir(const char* variable, const char* fallbackUnderHome) {
    // An empty value fails the slash test too and counts as unset.
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    // $HOME matters only once the XDG value is unusable.
    if (!home || *home != '/') return fail(std::string("dossier personnel introuvable ($HOME et $") + variable + " absents)");
    return std::filesystem::path(home) / fallbackUnderHome;
}

}  // namespace

Result<std::filesystem::path> config_dir() {
    auto base = base_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kAppId;
}

Result<std::filesystem::path> local_data_dir() {
    auto base = base_dir("XDG_STATE_HOME", ".local/state");
    if (!base) return base;
    return *base / kAppId;
}

Result<std::filesystem::path> log_dir() {
    auto local = local_data_dir();
    if (!local) return local;
    return *local / "logs";
}

}  // namespace tolvix::platform
