// The test host as the page reaches it, for the benchmarks that time calls through it: its channel,
// dispatcher, task and blocking threads, and the JSON both ways.
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvix::bench {

class TestHost {
public:
    explicit TestHost(const std::string& program, std::vector<std::string> args = {}) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) die("pipe");
        // The host ends when its standard input closes: it stays open for the host's life here.
        stdin_ = in[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::string path = program;
        std::vector<char*> argv{path.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + path);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        std::string line;
        char ch;
        while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
        close(out[0]);
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(listening (http://127\.0\.0\.1:\d+/) secret (\S+))")))
            die("test host said: " + line);
        base_ = m[1];
        secret_ = m[2];
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(headers_, ("X-Tolvix-Secret: " + std::string(m[2])).c_str());
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;
    ~TestHost() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
        close(stdin_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // The channel's answer as it came, for a timed loop that need not read it; a refusal stops the bench.
    std::string post(const std::string& cmd, const std::string& args_json) {
        const std::string body = R"({"cmd": ")" + cmd + R"(", "args": )" + args_json + "}";
        std::string answer;
        curl_easy_setopt(curl_, CURLOPT_URL, (base_ + "ipc/doc_call").c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            return s * n;
        });
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(curl_) != CURLE_OK) die("request " + cmd);
        if (answer.find("\"ok\":true") == std::string::npos) die(cmd + ": " + answer);
        return answer;
    }
    // The operation's value.
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
        return nlohmann::json::parse(post(cmd, args.dump()))["value"];
    }

    // Any other command or control path, on a handle of its own so that another thread may call meanwhile:
    // the answer's body as JSON. `body` none: a GET.
    nlohmann::json request(const std::string& path, const std::optional<nlohmann::json>& body) const {
        CURL* c = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, ("X-Tolvix-Secret: " + secret_).c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        std::string answer;
        const std::string text = body ? body->dump() : std::string();
        curl_easy_setopt(c, CURLOPT_URL, (base_ + path).c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        if (body) curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            return s * n;
        });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        const CURLcode done = curl_easy_perform(c);
        curl_slist_free_all(headers);
        curl_easy_cleanup(c);
        if (done != CURLE_OK) die("request " + path);
        return nlohmann::json::parse(answer);
    }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void die(const std::string& what) {
        std::fprintf(stderr, "test host: %s\n", what.c_str());
        std::exit(1);
    }
    pid_t pid_ = 0;
    int stdin_ = -1;
    std::string base_;
    std::string secret_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
};

}  // namespace tolvix::bench
