// What a host of the page does for the page and for the application: the window, events, dialogs and
// opening with the system. The real window and the loopback test host are the two hosts.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvix::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, in any letter case
};

struct DialogRequest {
    bool save = false;
    bool directory = false;
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> defaultPath;
};

class Host {
public:
    virtual ~Host() = default;
    // All of these run on the main thread.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    virtual bool has_window(const std::string& label) = 0;
    virtual void unminimize(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void destroy_window() = 0;
    // Answers a path, or none when the user cancelled; never blocks the main loop.
    virtual void pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;
    virtual Result<void> open_url(const std::string& address) = 0;
    virtual Result<void> reveal(const std::string& path) = 0;
};

}  // namespace tolvix::shell
