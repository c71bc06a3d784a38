/*
 * Holds the startup steps that run around the window. build_context_or_exit makes the context on a
 * thread of its own and either returns it or ends the process through fatal. Later, setup resolves
 * the folders, loads the options and only then queues the files named on the command line.
 */
#include "app/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/dispatch.h"
#include "app/launch.h"
#include "core/options.h"
#include "import/workstation_id.h"
#include "platform/folders.h"
#include "store/workstation.h"

namespace tolvix::lib {

namespace fs = std::filesystem;

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    ContextBuilder builder;
    std::optional<shell::AppContext> context;
    std::string failure;
};

// An exception leaving a thread's start function would terminate the process without a message, so
// each one becomes text in job->failure and the context stays empty.
void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "tolvix-context");
    try {
        job->context = job->builder ? job->builder() : shell::build_context(shell::AssetTable(shell::embedded_files()));
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "exception inconnue";
    }
    return nullptr;
}

}  // namespace

// _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit flush of
// all streams first.
void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);
    std::_Exit(kFatalExit);
}

shell::AppContext build_context_or_exit(ContextBuilder builder) {
    ContextJob job;
    job.builder = std::move(builder);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not set errno, so rc is what strerror gets.
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // The thread writes into job on this stack frame; the join must come before job is read or
    // goes out of scope.
    pthread_join(thread, nullptr);
    if (!job.context) fatal("le contexte de l'application a échoué pendant sa création : " + job.failure);
    return std::move(*job.context);
}

void install_commands(Application&) {
    // The sign-in, document, update and rollback commands register here as they are built.
}

fs::path working_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path() : cwd;
}

Result<void> setup(Application& app, const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    auto configDir = platform::config_dir();
    if (!configDir) return fail(configDir.error());
    auto logDir = platform::log_dir();
    if (!logDir) return fail(logDir.error());
    options::load(*configDir, *logDir);
    // Without a local data folder the workstation id is simply not set and startup goes on, unlike
    // the two folders above.
    if (auto localDir = platform::local_data_dir()) store::set_workstation_id(list_source::workstation_id(*localDir));
    push_launch_files(app, launch_files_of(arguments, workingFolder));
    return {};
}

}  // namespace tolvix::lib
