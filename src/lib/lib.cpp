/*
 * Provides the steps of a run, from building the context to closing the campaign at the end, and
 * the table of task commands. apply_service_options has to come before any sign-in or document
 * call, because those read the addresses it stores in the application. setup then loads the
 * options, clears leftovers, installs the token refresh hook and hands over the launch files. The
 * commands share the application's authState and updateState, so a cancel or an install acts on
 * the same state as the login or check before it.
 */
#include "lib/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <utility>

#include "lib/dispatch.h"
#include "lib/doc_call.h"
#include "lib/launch.h"
#include "auth/browser_login.h"
#include "auth/session.h"
#include "core/options/options.h"
#include "i18n/i18n.h"
#include "legacy/archive.h"
#include "platform/folders.h"
#include "platform/part_files.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "platform/workstation_id.h"
#include "shell/build_settings.h"
#include "store/token.h"
#include "store/workstation.h"
#include "tolapi/api.h"
#include "tolapi/http_settings.h"
#include "update/check.h"
#include "update/install.h"
#include "update/rollback/rollback.h"

namespace tolvix::lib {

namespace fs = std::filesystem;

namespace {

// 8388608 bytes. The failure message in build_context_or_exit spells this size out, so the two
// change together.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Shared between the starting thread and the builder thread without a lock: the starter reads it
// only after the join. An empty context means failure, and failure then holds the reason.
struct ContextJob {
    ContextBuilder builder;
    std::optional<shell::AppContext> context;
    std::string failure;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Linux allows 15 characters in a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "tolvix-context");
    // An exception leaving a thread's entry function would terminate the process without the fatal
    // message, so it is carried back as text.
    try {
        job->context = job->builder ? job->builder() : shell::build_context(shell::AssetTable(shell::embedded_files()));
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "exception inconnue";
    }
    return nullptr;
}

// The page's sign-in configuration, which must name this application's own account server and client:
// the refresh token and the user's credentials go nowhere else.
Result<auth::OAuthConfig> sign_in_config(const Application& app, const shell::Call& call) {
    auto bad = [&](const std::string& why) { return "invalid args `config` for command `" + call.name + "`: " + why; };
    auto it = call.args.find("config");
    if (it == call.args.end()) return fail(bad("missing required key"));
    auto config = auth::read_config(*it);
    if (!config) return fail(bad(config.error()));
    // Server and client must match as a pair: the build's server with a different client set on
    // the command line is refused. The servers are compared by their issuer_base, the clients
    // exactly.
    auto names = [&](std::string_view issuer, std::string_view client) {
        return auth::issuer_base(config->issuerUrl) == auth::issuer_base(issuer) && config->clientId == client;
    };
    // The page only knows the build's own server; when the command line points the application elsewhere,
    // that name stands for the configured one.
    if (!names(app.signIn.issuerUrl, app.signIn.clientId) && !names(shell::kIssuerUrl, shell::kClientId))
        return fail(
            i18n::say("Configuration de connexion refusée : elle ne correspond pas au serveur de connexion de Tolvix."));
    // Whichever pair matched, the configured values replace the page's; the other fields stay as
    // the page gave them.
    config->issuerUrl = app.signIn.issuerUrl;
    config->clientId = app.signIn.clientId;
    return config;
}

// Runs the job on the main thread and waits for its answer.
template <class F>
auto on_main_and_wait(Application& app, F job) -> std::optional<decltype(job())> {
    // Without a main-thread hook the job runs right here, on the calling thread. With one, the
    // caller blocks on the future, so this belongs on a worker and not on the main thread.
    if (!app.onMain) return job();
    auto done = std::make_shared<std::promise<decltype(job())>>();
    auto answer = done->get_future();
    app.onMain([done, job = std::move(job)]() mutable { done->set_value(job()); });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the loop has stopped and dropped the job
    }
}

void auth_login(Application& app, shell::Call call) {
    auto config = sign_in_config(app, call);
    if (!config) return call.reply.reject(config.error());
    auth::LoginHooks hooks;
    hooks.openBrowser = [&app](const std::string& address) -> Result<void> {
        // Two layers come back: the optional tells whether an answer came at all, the Result
        // inside it whether the address could be opened.
        auto opened = on_main_and_wait(app, [&app, address] { return app.host.open_url(address); });
        if (!opened) return fail("main loop stopped");
        return *opened;
    };
    hooks.bringForward = [&app] {
        // Nobody waits for this one, so it captures the application alone and nothing of the
        // login. The window is looked up when it runs, as it may have closed since it was queued.
        auto forward = [&app] {
            if (!app.host.has_window("main")) return;
            app.host.unminimize("main");
            app.host.focus("main");
        };
        if (app.onMain)
            app.onMain(forward);
        else
            forward();
    };
    // The task stays in this call until the sign-in ends; auth_cancel works from another task,
    // through the same authState.
    auto profile = auth::login(app.authState, *config, hooks);
    if (!profile) return call.reply.reject(profile.error());
    call.reply.resolve(nlohmann::json(auth::to_json(*profile)));
}

void auth_restore(Application& app, shell::Call call) {
    auto config = sign_in_config(app, call);
    if (!config) return call.reply.reject(config.error());
    call.reply.answer(auth::restore(app.authState, *config));
}

}  // namespace

Result<void> apply_service_options(Application& app, const ServiceOptions& options) {
    if (options.serviceUrl) {
        // Checked before the first assignment, so a refused address leaves the application as it
        // was.
        if (auto checked = tolapi::check_https_url(*options.serviceUrl, i18n::tr("de l'API")); !checked)
            return fail(checked.error());
    }
    if (options.serviceUrl) app.serviceUrl = options.serviceUrl;
    // An option that was not given keeps the value already in place. sign_in_config later compares
    // the page's configuration with these two fields.
    if (options.issuerUrl) app.signIn.issuerUrl = *options.issuerUrl;
    if (options.clientId) app.signIn.clientId = *options.clientId;
    return {};
}

std::optional<std::string> refresh_hook(Application& app, bool force) {
    auto token = auth::access_token(app.authState, force);
    if (!token) return std::nullopt;
    return *token;
}

void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    // _Exit runs no destructors or exit handlers and need not flush the streams, so all of them
    // are flushed first.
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
    // The job lives on this function's stack, which holds because the function joins the thread
    // before it returns.
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code instead of setting errno. The check precedes the join
    // because a failed creation leaves no thread to join.
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) fatal("le contexte de l'application a échoué pendant sa création : " + job.failure);
    return std::move(*job.context);
}

// Fills the table by command name; installing again would simply replace the entries. doc_call
// hands its work to the blocking queue, while the others do theirs inside the handler.
void install_commands(Application& app) {
    app.taskCommands["doc_call"] = doc_call;
    app.taskCommands["auth_login"] = auth_login;
    app.taskCommands["auth_cancel"] = [](Application& a, shell::Call call) {
        auth::cancel_login(a.authState);
        call.reply.resolve(nullptr);
    };
    app.taskCommands["auth_logout"] = [](Application& a, shell::Call call) {
        auth::logout(a.authState);
        call.reply.resolve(nullptr);
    };
    app.taskCommands["auth_restore"] = auth_restore;
    app.taskCommands["update_check"] = [](Application& a, shell::Call call) {
        // Nothing failed: this build has no updates yet, which the page says as it says any other news.
        if (!update::updates_configured(a.updaterSection))
            return call.reply.resolve(nlohmann::ordered_json{
                {"notice", i18n::say("Les mises à jour automatiques ne sont pas encore en place pour cette version.")}});
        // Three outcomes: a failure rejects, a found update resolves with its description, and no
        // update resolves with null.
        auto found = update::check(a.updaterSection, a.version, a.updateState);
        if (!found) return call.reply.reject(found.error());
        call.reply.resolve(*found ? update::to_json(**found) : nlohmann::ordered_json(nullptr));
    };
    app.taskCommands["update_install"] = [](Application& a, shell::Call call) {
        // The installer is set at start-up only when the running executable could be found.
        if (!a.installer) return call.reply.reject(i18n::say("Les mises à jour automatiques ne sont pas encore en place pour cette version."));
        // Success replaces this process; only a failure comes back.
        auto done = update::install(a.updateState, *a.installer);
        if (!done) return call.reply.reject(done.error());
        call.reply.resolve(nullptr);
    };
    app.taskCommands["rollback_start"] = [](Application&, shell::Call call) {
        auto started = rollback::start(platform::config_dir(), rollback::running_executable());
        if (!started) return call.reply.reject(started.error());
        call.reply.resolve(nullptr);
    };
}

fs::path working_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // With an empty folder, launch_file_path leaves "a.tolvix" relative, and the system resolves
    // it against the process's own folder.
    return ec ? fs::path() : cwd;
}

Result<void> setup(Application& app, const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    // These two folders are required: without either, setup stops before it has loaded or cleaned
    // anything.
    auto configDir = platform::config_dir();
    if (!configDir) return fail(configDir.error());
    auto logDir = platform::log_dir();
    if (!logDir) return fail(logDir.error());
    options::load(*configDir, *logDir);
    // Archive databases that killed conversions left (up to 2 GB each), in the work folder and, for the other-
    // campaign import, the temporary one.
    legacy::remove_dead_copies(*configDir / "work");
    std::error_code noTemp;
    // A temporary folder that cannot be found only skips this cleaning; the start goes on.
    if (fs::path temp = fs::temp_directory_path(noTemp); !noTemp) legacy::remove_dead_copies(temp);
    // Optional, unlike the two folders above: without it the run continues, with no workstation
    // identifier set and no folder for part notes.
    if (auto localDir = platform::local_data_dir()) {
        store::set_workstation_id(platform::workstation_id(*localDir, store::new_token()));
        // The part files that killed exports left beside their targets; the exports to come note theirs there.
        platform::remove_left_parts(*localDir / "exports");
        // Set after the cleaning, so that the cleaning meets only notes from earlier runs, not
        // those of exports started in this one.
        platform::set_part_notes_folder(*localDir / "exports");
    }
    // The hook keeps a reference to the application, which must therefore outlive every call to
    // the service.
    tolapi::install_refresh_hook([&app](bool force) { return refresh_hook(app, force); });
    // Comes last because the page may react to the event at once, and by then the options, folders
    // and refresh hook are in place.
    push_launch_files(app, launch_files_of(arguments, workingFolder));
    return {};
}

void end_session(Application& app) {
    auto guard = app.docState.lock();
    if (!guard) return;
    // Taking the campaign out leaves the state empty whichever way the function ends, so a second
    // call finds nothing to do. The guard stays held until the campaign is gone, as it was
    // declared first and is destroyed last.
    std::optional<store::CampaignDoc> taken = std::exchange(**guard, std::nullopt);
    if (!taken) return;
    store::CampaignDoc doc = std::move(*taken);
    // Either condition is enough: a campaign without changes still keeps its work copy while a
    // sending runs.
    if (doc.sending || store::is_modified(doc)) {
        // Dropping the campaign closes its connection and its sidecar, and leaves the copy in the work folder.
        files::release_lock(doc);
        return;
    }
    // Reached only with nothing unsaved and no sending, so the work copy is not needed for a
    // recovery.
    files::close_document(std::move(doc));
}

}  // namespace tolvix::lib
