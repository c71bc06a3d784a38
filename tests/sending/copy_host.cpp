// One copy of a campaign as the application runs it, driven line by line by the copies tests:
//   copy_host <work folder> <service address> <test authority file> <workstation id> [as-nobody]
// Each line "<operation> <JSON arguments>" runs that operation through the operation front, as the page would
// call it, on a thread of its own, and answers "<operation> ok <result>" or "<operation> err <message>" on one
// line. "hold <point> [n]" stops the thread that reaches that point of the program next (or the nth time
// from now), after writing "at <point>", until "go <point>" (or a kill); "note <point>" only writes
// "at <point>" the next time it is reached. "autosave off" turns the automatic save after a send off. `as-nobody` drops to the user nobody
// first when run as root, as another user of a shared folder.
#include <grp.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/test_points.h"
#include "core/options/options.h"
#include "ops/front.h"
#include "records/json_text.h"
#include "store/workstation.h"
#include "tolapi/http_settings.h"

using namespace tolvix;

namespace {

std::mutex gOut;

void say(const std::string& line) {
    std::lock_guard lock(gOut);
    std::string one = line;
    for (char& c : one)
        if (c == '\n') c = ' ';
    std::fputs((one + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The points armed by the test, and those a thread waits at.
class Points {
public:
    void arm(const std::string& point, bool stop, int nth) {
        std::lock_guard lock(mutex_);
        armed_[point] = {stop, nth};
    }
    void go(const std::string& point) {
        std::lock_guard lock(mutex_);
        released_[point] = true;
        changed_.notify_all();
    }
    void reached(std::string_view name) {
        std::unique_lock lock(mutex_);
        auto it = armed_.find(std::string(name));
        if (it == armed_.end() || --it->second.nth > 0) return;
        const bool stop = it->second.stop;
        armed_.erase(it);
        const std::string point(name);
        say("at " + point);
        if (!stop) return;
        changed_.wait(lock, [&] { return released_[point]; });
        released_.erase(point);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Armed {
        bool stop = false;
        int nth = 1;
    };
    std::map<std::string, Armed> armed_;
    std::map<std::string, bool> released_;
};

void auto_save_off(const std::filesystem::path& config) {
    auto record = options::current();
    record.autoSaveOnSend = false;
    std::filesystem::create_directories(config);
    std::ofstream(config / "options.json", std::ios::binary | std::ios::trunc) << options::to_file_text(record);
    options::load(config, config / "logs");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 2;
    if (argc == 6 && std::string(argv[5]) == "as-nobody" && ::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 3;
    }
    const std::filesystem::path work = argv[1];
    store::set_workstation_id(argv[4]);
    tolapi::testing::set_extra_ca_file(argv[3]);
    static Points points;
    base::testing::set_test_point_hook([](std::string_view name) { points.reached(name); });

    api::DocCall call;
    call.work_folder = work;
    call.recents_file = work.parent_path() / "recents.json";
    call.api = tolapi::ApiContext{argv[2], "tok"};
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "hold" || name == "note") {
            const auto gap = rest.find(' ');
            const std::string point = rest.substr(0, gap);
            points.arm(point, name == "hold", gap == std::string::npos ? 1 : std::stoi(rest.substr(gap + 1)));
            say("armed " + point);
            continue;
        }
        if (name == "go") {
            points.go(rest);
            continue;
        }
        if (name == "autosave") {
            auto_save_off(work.parent_path() / "config");
            say("autosave off");
            continue;
        }
        auto args = records::parse_json(rest.empty() ? "{}" : rest);
        if (!args) {
            say(name + " err arguments");
            continue;
        }
        std::thread([&call, name, args = std::move(*args)]() mutable {
            auto out = api::run_operation(call, name, std::move(args));
            say(name + (out ? " ok " + records::to_text(*out) : " err " + out.error()));
        }).detach();
    }
    // The input closed: the campaign goes as a closed window's does, without a save.
    api::run_operation(call, "doc_close", nullptr);
    std::fflush(stdout);
    std::_Exit(0);
}
