/*
 * Routes a call by its name. The log and launch commands are answered at once on the calling
 * thread; the other known names are looked up among the application's task commands and their work
 * is posted to the task pool. A false return means that the call was neither answered nor moved
 * from, whether its name is unknown or has no work registered.
 */
#include "lib/dispatch.h"

#include <cstdio>
#include <string>

#include "i18n/i18n.h"
#include "lib/launch.h"

namespace tolvix::lib {

namespace {

enum class Command { DevLog, LaunchTake, DocCall, AuthLogin, AuthCancel, AuthLogout, AuthRestore, UpdateCheck,
                     UpdateInstall, RollbackStart, None };

// By length first, then the bytes: exact, case-sensitive, untrimmed.
Command recognise(std::string_view n) {
    switch (n.size()) {
        case 7: return n == "dev_log" ? Command::DevLog : Command::None;
        case 8: return n == "doc_call" ? Command::DocCall : Command::None;
        case 10: return n == "auth_login" ? Command::AuthLogin : Command::None;
        case 11:
            if (n == "auth_cancel") return Command::AuthCancel;
            if (n == "auth_logout") return Command::AuthLogout;
            if (n == "launch_take") return Command::LaunchTake;
            return Command::None;
        case 12:
            if (n == "auth_restore") return Command::AuthRestore;
            if (n == "update_check") return Command::UpdateCheck;
            return Command::None;
        case 14:
            if (n == "rollback_start") return Command::RollbackStart;
            if (n == "update_install") return Command::UpdateInstall;
            return Command::None;
        default: return Command::None;
    }
}

void dev_log(shell::Call& call) {
    auto message = shell::arg_text(call, "message");
    if (!message) return call.reply.reject(message.error());
    // The line is put together first and written by one fwrite, so other threads' output through
    // stderr cannot split it; the explicit length also carries any NUL in the message.
    std::string line = "[webview] " + *message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    call.reply.resolve(nullptr);
}

}  // namespace

bool invoke_handler(Application& app, shell::Call& call) {
    switch (recognise(call.name)) {
        case Command::None: return false;
        case Command::DevLog: dev_log(call); return true;
        case Command::LaunchTake: call.reply.resolve(launch_take(app)); return true;
        default: break;
    }
    // The table is only read here; it has to be filled before calls arrive.
    auto it = app.taskCommands.find(call.name);
    if (it == app.taskCommands.end()) return false;
    // The job holds its own copy of the work and takes over the call, so the caller must not use
    // the call after a true return. The application is held by reference and must outlive the job.
    app.tasks.post([&app, work = it->second, call = std::move(call)]() mutable {
        // The call is handed on, not copied (copying its arguments walks them recursively); its reply stays here.
        shell::Responder reply = call.reply;
        // An exception thrown by the work becomes a rejection, through the reply kept above
        // because the call itself has been moved away.
        try {
            work(app, std::move(call));
        } catch (const std::exception& e) {
            reply.reject(i18n::say("Erreur interne : {e}", {{"e", e.what()}}));
        }
    });
    return true;
}

}  // namespace tolvix::lib
