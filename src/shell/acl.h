// Which commands the page may call, and which addresses it may open with the system.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::shell {

// The application's own commands, dispatched by the application layer.
inline constexpr std::string_view kAppCommands[] = {
    "auth_cancel",  "auth_login",   "auth_logout", "auth_restore",   "dev_log",
    "doc_call",     "launch_take",  "rollback_start", "update_check", "update_install",
};

// The host's own services that the page uses; everything else the host could offer is refused.
inline constexpr std::string_view kHostCommands[] = {
    "event:listen",  "event:unlisten", "window:set_title", "window:destroy",
    "dialog:open",   "dialog:save",    "opener:open_url",  "opener:reveal",
};

struct CommandPermission {
    std::string id;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// "allow-dev-log" / "deny-dev-log" and so on for each application command.
std::vector<CommandPermission> app_permissions();

struct GrantEntry {
    std::string windowPattern;
};

class WindowGrant {
public:
    void grant(std::string command, std::string windowPattern);
    bool allows(std::string_view command, std::string_view windowLabel) const;
    std::vector<std::string> commands() const;

private:
    std::map<std::string, std::vector<GrantEntry>, std::less<>> entries_;
};

// Every granted command applies to the window "main" only.
WindowGrant main_window_grant();

// "*" stands for any run of characters, possibly empty.
bool glob_match(std::string_view pattern, std::string_view text);

// mailto:, tel:, http:// and https:// addresses; the scheme is compared without regard to case.
bool url_allowed(std::string_view address);

}  // namespace tolvix::shell
