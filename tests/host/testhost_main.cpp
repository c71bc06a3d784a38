// tolvix-testhost: the page and the application's command dispatcher served over HTTP on 127.0.0.1, for
// end-to-end tests in a browser. A test binary, never installed.
//
//   tolvix-testhost [--port P] [--secret S] [--data-home DIR] [--state-home DIR]
//                   [--issuer-url URL] [--client-id ID] [--service-url URL] [--ca-file FILE] [--memory-credentials]
//                   [--update-url URL --update-pubkey KEY] [--connector-url NAME=URL]... [FILE...]
//
// Port 0 or absent: any free port. Secret absent: 32 random hex characters. --data-home / --state-home
// become XDG_DATA_HOME / XDG_STATE_HOME (default: fresh temporary folders, removed at exit). FILE...: the
// launch files, filtered by the application's rules against the working folder. --issuer-url, --client-id and
// --service-url replace the built-in account server, client and service (the fakes'); --ca-file trusts that authority besides the
// system's, for every HTTPS client of the application. --memory-credentials keeps the credential store in
// memory for the host's life instead of the Secret Service. --update-url and --update-pubkey replace the updater's
// manifest address and public key; an installation goes into a temporary folder, and the host never restarts.
// --connector-url points the connector of a service with a fixed address (helloasso, weezevent, axonaut) at a fake.
// Once ready it prints one line "listening http://127.0.0.1:P/ secret S"; it ends with code 0 on SIGTERM,
// SIGINT, SIGHUP or when its standard input closes, closing the open campaign as the program does.
//
// Every request with an Origin header other than http://127.0.0.1:P gets 403. The paths below /ipc/,
// /events and /control/ need the header "X-Tolvix-Secret: S" (else 401); JSON bodies must be objects
// (empty = {}), else 400.
//   GET  / and every page file   the embedded page, with the policy plus this host in connect-src
//   POST /ipc/<command>          body = the arguments; 200 {"ok":true,"value":...} | {"ok":false,"error":"..."}
//   POST /events                 the queued events [{event, payload}], waiting up to 20 s for one
//   GET  /control/bridge.js      the script to inject before the page loads (calls and event loop)
//   POST /control/dialog-answers {"answers": [path or null, ...]}, taken in order by the dialogs;
//                                none left = cancelled
//   GET  /control/dialogs        the dialogs asked for: [{save, directory, title, filters, defaultPath}]
//   GET  /control/opened         {"urls": [...], "revealed": [...]}
//   POST /control/sending {"running": bool}  plays a running sending: the campaign's flag and the progress
//                                record that send_progress answers, as the send operation sets them
//   POST /control/close-request  the window's close button: {"forwarded": true} when the page listens to
//                                "close-requested" (and the event is sent), else the window closes
//   POST /control/second-launch  {"args": [...], "cwd": "..."}: a later launch of the program
//   GET  /control/state          {"title", "destroyed", "closed", "unminimized", "focused"}
//   GET  /control/locale         {"numeric", "ctype", "messages", "time", "collate", "monetary"}: the process's
//                                C locale, which the host sets up as the window does
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.h"
#include "lib/lib.h"
#include "connectors/outside_api.h"
#include "platform/credentials.h"
#include "platform/locale.h"
#include "tolapi/http_settings.h"
#include "update/install.h"
#include "testhost.h"

namespace fs = std::filesystem;
using namespace tolvix;

namespace {

struct Options {
    int port = 0;
    std::string secret;
    std::string dataHome, stateHome;
    std::string issuerUrl, clientId, caFile, serviceUrl;
    std::string updateUrl, updatePubkey;
    bool memoryCredentials = false;
    std::vector<std::pair<connectors::FixedService, std::string>> connectorUrls;
    std::vector<std::string> files;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "tolvix-testhost: %s\nusage: tolvix-testhost [--port P] [--secret S] [--data-home DIR] "
                 "[--state-home DIR] [--issuer-url URL] [--client-id ID] [--service-url URL] [--ca-file FILE] [--memory-credentials] "
                 "[--update-url URL --update-pubkey KEY] [FILE...]\n",
                 problem.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--port") {
            std::string v = value();
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || p < 0 || p > 65535) usage("bad port " + v);
            o.port = static_cast<int>(p);
        } else if (a == "--secret") {
            o.secret = value();
            // It travels in a header and in a script text.
            if (o.secret.empty()) usage("empty secret");
            for (unsigned char c : o.secret)
                if (c <= ' ' || c >= 0x7f) usage("the secret must be printable ASCII without spaces");
        } else if (a == "--data-home") {
            o.dataHome = value();
        } else if (a == "--state-home") {
            o.stateHome = value();
        } else if (a == "--issuer-url") {
            o.issuerUrl = value();
        } else if (a == "--client-id") {
            o.clientId = value();
        } else if (a == "--service-url") {
            o.serviceUrl = value();
        } else if (a == "--ca-file") {
            o.caFile = fs::absolute(value()).string();
        } else if (a == "--update-url") {
            o.updateUrl = value();
        } else if (a == "--update-pubkey") {
            o.updatePubkey = value();
        } else if (a == "--memory-credentials") {
            o.memoryCredentials = true;
        } else if (a == "--connector-url") {
            const std::string v = value();
            const auto eq = v.find('=');
            const std::string name = v.substr(0, eq);
            if (eq == std::string::npos) usage("--connector-url needs NAME=URL");
            if (name == "helloasso") o.connectorUrls.emplace_back(connectors::FixedService::helloasso, v.substr(eq + 1));
            else if (name == "weezevent") o.connectorUrls.emplace_back(connectors::FixedService::weezevent, v.substr(eq + 1));
            else if (name == "axonaut") o.connectorUrls.emplace_back(connectors::FixedService::axonaut, v.substr(eq + 1));
            else usage("unknown connector " + name);
        } else if (a.starts_with("--")) {
            usage("unknown option " + a);
        } else {
            o.files.push_back(a);
        }
    }
    return o;
}

std::string random_secret() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::perror("tolvix-testhost: getrandom");
        std::exit(1);
    }
    std::string out;
    for (unsigned char b : bytes) {
        const char* hex = "0123456789abcdef";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// An absolute folder: the given one, or a fresh temporary one that is noted for removal.
std::string folder(const std::string& given, const char* tag, std::vector<fs::path>& temporary) {
    if (!given.empty()) return fs::absolute(given).string();
    std::string pattern = (fs::temp_directory_path() / (std::string("tolvix-testhost-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("tolvix-testhost: mkdtemp");
        std::exit(1);
    }
    temporary.emplace_back(pattern);
    return pattern;
}

void remove_all(const std::vector<fs::path>& folders) {
    for (const auto& f : folders) {
        std::error_code ec;
        fs::remove_all(f, ec);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The window's own locale set-up, first thing, while this is the only thread.
    platform::use_desktop_locale();
    Options options = parse(argc, argv);
    if (options.secret.empty()) options.secret = random_secret();

    std::vector<fs::path> temporary;
    setenv("XDG_DATA_HOME", folder(options.dataHome, "data", temporary).c_str(), 1);
    setenv("XDG_STATE_HOME", folder(options.stateHome, "state", temporary).c_str(), 1);

    // Before any thread starts, so that only the waiting thread below ever receives these.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    shell::AppContext context = lib::build_context_or_exit();
    testhost::MainLoop loop;
    testhost::LoopbackHost host(context.window.title);
    shell::Router router(context, host);
    lib::Application app(host);
    app.onMain = [&loop](std::function<void()> job) { loop.post(std::move(job)); };
    lib::ServiceOptions peers;
    if (!options.issuerUrl.empty()) peers.issuerUrl = options.issuerUrl;
    if (!options.clientId.empty()) peers.clientId = options.clientId;
    if (!options.serviceUrl.empty()) peers.serviceUrl = options.serviceUrl;
    if (auto applied = lib::apply_service_options(app, peers); !applied) {
        std::fprintf(stderr, "tolvix-testhost: %s\n", applied.error().c_str());
        remove_all(temporary);
        return 1;
    }
    if (!options.caFile.empty()) tolapi::testing::set_extra_ca_file(options.caFile);
    for (const auto& [service, url] : options.connectorUrls) connectors::testing::set_fixed_base_url(service, url);
    if (options.memoryCredentials) platform::set_credentials(std::make_shared<platform::MemoryCredentialStore>());
    app.updaterSection = context.plugins.value("updater", nlohmann::json());
    if (!options.updateUrl.empty()) app.updaterSection["endpoints"] = {options.updateUrl};
    if (!options.updatePubkey.empty()) app.updaterSection["pubkey"] = options.updatePubkey;
    app.version = context.version;
    fs::path installation = fs::path(folder("", "install", temporary)) / "tolvix";
    app.installer = std::make_shared<update::TreeInstaller>(
        update::Relaunch{installation, {"tolvix"}}, fs::path(folder("", "run", temporary)),
        [](const update::Relaunch&) -> Result<void> { return fail("the test host does not restart"); });
    lib::install_commands(app);
    router.set_dispatcher([&app](shell::Call& call) { return lib::invoke_handler(app, call); });

    testhost::Server server(context, loop, host, router, app, options.secret);
    auto port = server.bind(options.port);
    if (!port) {
        std::fprintf(stderr, "tolvix-testhost: %s\n", port.error().c_str());
        remove_all(temporary);
        return 1;
    }
    server.start();

    // This thread is the main thread: setup runs on it before the loop, as the window runs it first thing.
    std::vector<std::string> arguments{argv[0]};
    arguments.insert(arguments.end(), options.files.begin(), options.files.end());
    if (auto ready = lib::setup(app, arguments, lib::working_folder()); !ready) {
        server.stop();
        remove_all(temporary);
        lib::fatal("erreur au lancement de Tolvix : " + ready.error());
    }

    // Both watchers may outlive the loop's use; they are left blocked when the process ends.
    std::thread([&loop, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        loop.stop();
    }).detach();
    std::thread([&loop] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        loop.stop();
    }).detach();

    std::printf("listening http://127.0.0.1:%d/ secret %s\n", *port, options.secret.c_str());
    std::fflush(stdout);

    loop.run();
    server.stop();
    lib::end_session(app);
    remove_all(temporary);
    std::fflush(nullptr);
    // Workers and the watchers may still be blocked; as in the program itself, no destructor runs after the loop.
    std::_Exit(0);
}
