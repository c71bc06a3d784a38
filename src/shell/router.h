// Every call from the page passes here first: the access check, then the host's own services or the
// application's dispatcher, else the host's "not found".
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "shell/app_context.h"
#include "shell/channel.h"
#include "shell/host.h"

namespace tolvix::shell {

// Where a call came from, as the channel knows it.
struct CallSource {
    std::string windowLabel;
    bool ownPage = false;
};

// Answers true when it took the call; false leaves it to the router's "not found".
using AppDispatcher = std::function<bool(Call&)>;

inline constexpr const char* kCloseRequestedEvent = "close-requested";

class Router {
public:
    Router(const AppContext& context, Host& host);
    void set_dispatcher(AppDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
    // Main thread. The answer may come now or later, from any thread.
    void handle(Call call, const CallSource& source);
    // Whether the page in the window listens for an event (through the host's listen service).
    bool listening(const std::string& event) const;
    // A new page starts with no listener.
    void forget_listeners();

private:
    bool handle_host_command(Call& call);
    void pick(Call& call, bool save);

    const AppContext& context_;
    Host& host_;
    AppDispatcher dispatcher_;
    // The folder of the last file a save dialog gave, where the next one opens when the page names only a file
    // (an untitled campaign, an export from it) instead of the toolkit's default, the home folder.
    std::mutex saveFolderMutex_;
    std::string lastSaveFolder_;
    mutable std::mutex listenersMutex_;
    std::map<int64_t, std::string> listeners_;
    int64_t nextListener_ = 1;
};

}  // namespace tolvix::shell
