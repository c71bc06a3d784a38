// The program: the window with GTK alone, then the application loaded into it from its module.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/desktop_module.h"
#include "lib/service_options.h"
#include "shell/frame.h"

using namespace tolvix;

namespace {

// Only the module beside this executable is ever loaded, whatever the environment or the working folder.
Result<lib::DesktopStart> load_desktop() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("programme introuvable : " + ec.message());
    std::string path = (self.parent_path() / lib::kDesktopModule).string();
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) return fail(std::string(dlerror()));
    void* start = dlsym(module, lib::kDesktopStart);
    if (!start) return fail(path + " : " + lib::kDesktopStart + " introuvable");
    return reinterpret_cast<lib::DesktopStart>(start);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> processArguments(argv, argv + argc);
    std::vector<std::string> arguments = processArguments;
    lib::take_service_options(arguments);
    std::vector<char*> kept;
    for (auto& a : arguments) kept.push_back(a.data());
    kept.push_back(nullptr);
    int keptCount = static_cast<int>(arguments.size());
    char** keptArgs = kept.data();

    shell::GtkFrame frame(shell::kAppIdentifier, shell::WindowConfig{});
    if (auto ready = frame.init(keptCount, keptArgs); !ready) {
        std::fprintf(stderr, "erreur au lancement de Tolvix : %s\n", ready.error().c_str());
        return 101;
    }
    int code = frame.run(keptCount, keptArgs,
                         [&](shell::Frame& f, const std::vector<std::string>& launch, const std::string& cwd) -> Result<void> {
                             auto start = load_desktop();
                             if (!start) return fail(start.error());
                             return (*start)(f, processArguments, launch, cwd);
                         });
    std::fflush(nullptr);
    // Workers of the application may still be busy: nothing else runs, no destructor either.
    std::_Exit(code);
}
