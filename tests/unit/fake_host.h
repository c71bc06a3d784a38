// A host that records what the application asks of the window, for tests without a display.
#pragma once
#include <string>
#include <vector>

#include "shell/host.h"

namespace tolvix::test {

struct FakeHost : shell::Host {
    struct Emitted {
        std::string event;
        nlohmann::json payload;
    };
    std::vector<Emitted> emitted;
    std::vector<std::string> windowRequests;  // "unminimize main", "focus main", in order
    std::vector<std::string> titles, urls, revealed;
    std::vector<shell::DialogRequest> dialogs;
    std::vector<std::optional<std::string>> dialogAnswers;
    bool windowExists = true;
    bool destroyed = false;
    // Set by a test to see the state at the moment an event leaves.
    std::function<void(const std::string&)> onEmit;

    void emit(const std::string& event, const nlohmann::json& payload) override {
        if (onEmit) onEmit(event);
        emitted.push_back({event, payload});
    }
    bool has_window(const std::string& label) override { return windowExists && label == "main"; }
    void unminimize(const std::string& label) override { windowRequests.push_back("unminimize " + label); }
    void focus(const std::string& label) override { windowRequests.push_back("focus " + label); }
    void set_title(const std::string& title) override { titles.push_back(title); }
    void destroy_window() override { destroyed = true; }
    void pick_path(shell::DialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        dialogs.push_back(std::move(request));
        std::optional<std::string> answer;
        if (!dialogAnswers.empty()) {
            answer = dialogAnswers.front();
            dialogAnswers.erase(dialogAnswers.begin());
        }
        done(answer);
    }
    Result<void> open_url(const std::string& address) override {
        urls.push_back(address);
        return {};
    }
    Result<void> reveal(const std::string& path) override {
        revealed.push_back(path);
        return {};
    }
};

// Collects the one answer of a call.
struct Answer {
    std::shared_ptr<std::optional<shell::Outcome>> outcome = std::make_shared<std::optional<shell::Outcome>>();
    shell::Responder responder(const std::string& command) const {
        return shell::Responder(command, [o = outcome](shell::Outcome out) { *o = std::move(out); });
    }
};

inline shell::Call make_call(const std::string& name, nlohmann::json args, const Answer& answer) {
    return shell::Call{name, std::move(args), answer.responder(name)};
}

}  // namespace tolvix::test
