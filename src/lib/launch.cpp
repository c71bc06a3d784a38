/*
 * Filters command-line arguments down to campaign files and keeps their paths until the page asks
 * for them. A second launch goes through launch_files_of and push_launch_files, which appends to
 * the shared list under its mutex and then emits an event that carries no paths. launch_take
 * empties that list under the same mutex, so a path is handed over once, however many launches
 * have added to it.
 */
#include "lib/launch.h"

#include <cstdio>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace tolvix::lib {

namespace fs = std::filesystem;

namespace {

// Only the part after the last dot counts: "a.b.TOLVIX" passes, "a.sms.bak" does not.
bool has_campaign_extension(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    // No dot, or a name such as ".tolvix" whose only dot starts it: no extension.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = fileName.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "tolvix" || ext == "sms";
}

}  // namespace

std::optional<std::string> launch_file_path(std::string_view argument, const fs::path& workingFolder) {
    if (!base::valid_utf8(argument)) {
        std::fprintf(stderr, "tolvix: argument ignoré (nom de fichier qui n'est pas de l'UTF-8 valide)\n");
        return std::nullopt;
    }
    // A NUL would cut the path short at the system boundary, naming another file.
    if (argument.find('\0') != std::string_view::npos) {
        std::string_view why = i18n::tr("Chemin de fichier non pris en charge.");
        // A string_view need not end with a NUL, so its length is passed along.
        std::fprintf(stderr, "tolvix: argument ignoré (%.*s)\n", static_cast<int>(why.size()), why.data());
        return std::nullopt;
    }
    fs::path path(argument);
    std::string fileName = path.filename().string();
    // A path ending in a slash has an empty file name and is dropped here, before the disk is
    // touched.
    if (fileName.empty() || fileName == "." || fileName == "..") return std::nullopt;
    if (!has_campaign_extension(fileName)) return std::nullopt;
    fs::path joined = path.is_absolute() ? path : workingFolder / path;
    std::error_code ec;
    // The error_code form keeps a missing or unreadable file from throwing; such an argument is
    // dropped without a message.
    if (!fs::is_regular_file(joined, ec) || ec) return std::nullopt;
    return joined.string();
}

std::vector<std::string> launch_files_of(const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    std::vector<std::string> out;
    // Index 0 is the program's own path. An empty list is harmless, since the loop then never
    // starts.
    for (size_t i = 1; i < arguments.size(); ++i)
        if (auto p = launch_file_path(arguments[i], workingFolder)) out.push_back(std::move(*p));
    return out;
}

void push_launch_files(Application& app, std::vector<std::string> paths) {
    if (!paths.empty()) {
        {
            std::lock_guard lock(app.launchState.mutex);
            for (auto& p : paths) app.launchState.paths.push_back(std::move(p));
        }
        // The paths are stored before the event leaves, so a page that reacts at once finds them.
        app.host.emit(kLaunchFilesEvent, nullptr);
    }
    if (app.host.has_window("main")) {
        app.host.unminimize("main");
        app.host.focus("main");
    }
}

void on_second_instance(Application& app, const std::vector<std::string>& arguments, const std::string& workingFolder) {
    push_launch_files(app, launch_files_of(arguments, fs::path(workingFolder)));
}

nlohmann::json launch_take(Application& app) {
    std::vector<std::string> taken;
    {
        std::lock_guard lock(app.launchState.mutex);
        // The swap keeps the lock short; the conversion to JSON happens after it. With nothing
        // waiting, the page gets an empty array, not null.
        taken.swap(app.launchState.paths);
    }
    return taken;
}

}  // namespace tolvix::lib
