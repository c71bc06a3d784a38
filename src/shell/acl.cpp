/*
 * Derives permission records and window grants from the command tables, and decides whether a
 * command may run in a window or an address may be opened. main_window_grant builds on
 * app_permissions, while WindowGrant::allows and url_allowed both come down to glob_match. The
 * answer is no unless an entry matches.
 */
#include "shell/acl.h"

#include <algorithm>
#include <cctype>

namespace tolvix::shell {

namespace {
constexpr std::string_view kUrlScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};
}

std::vector<CommandPermission> app_permissions() {
    std::vector<CommandPermission> out;
    for (std::string_view cmd : kAppCommands) {
        std::string dashed(cmd);
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        // Only the id is dashed; the list keeps the table's spelling, because grants are looked up
        // by exact command name: "doc_call" gives id "allow-doc-call" with allow {"doc_call"}.
        out.push_back({"allow-" + dashed, {std::string(cmd)}, {}});
        out.push_back({"deny-" + dashed, {}, {std::string(cmd)}});
    }
    return out;
}

void WindowGrant::grant(std::string command, std::string windowPattern) {
    // Patterns for the same command accumulate, and one match is enough in allows.
    entries_[std::move(command)].push_back({std::move(windowPattern)});
}

bool WindowGrant::allows(std::string_view command, std::string_view windowLabel) const {
    auto it = entries_.find(command);
    if (it == entries_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const GrantEntry& e) { return glob_match(e.windowPattern, windowLabel); });
}

std::vector<std::string> WindowGrant::commands() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : entries_) out.push_back(name);
    return out;
}

WindowGrant main_window_grant() {
    WindowGrant g;
    // The deny records have an empty allow list, so they add nothing here.
    for (const CommandPermission& p : app_permissions())
        for (const std::string& cmd : p.allow) g.grant(cmd, "main");
    for (std::string_view cmd : kHostCommands) g.grant(std::string(cmd), "main");
    return g;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtrack point: linear enough for addresses and window labels.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Mismatch after a star: let the star swallow one more character and retry. "*ab" on
            // "aab" fails at the second 'a', restarts with t = 1 and then matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool url_allowed(std::string_view address) {
    std::string lowered(address);
    auto colon = lowered.find(':');
    if (colon == std::string::npos) return false;
    std::transform(lowered.begin(), lowered.begin() + static_cast<long>(colon), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(kUrlScope), std::end(kUrlScope),
                       [&](std::string_view pattern) { return glob_match(pattern, lowered); });
}

}  // namespace tolvix::shell
