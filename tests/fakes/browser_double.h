// Plays the user's browser in a sign-in: opens the authorisation address at the fake account server, and
// follows its redirect to the application's loopback callback.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace tolvix::fakes {

struct BrowserVisit {
    long status = 0;  // of the callback page; 0 when it could not be reached
    std::string page;
};

class BrowserDouble {
public:
    ~BrowserDouble();
    // The opener to hand to the sign-in; each call visits on a thread of its own.
    std::function<Result<void>(const std::string&)> opener();
    // Waits for the visits started so far.
    void join();
    std::vector<std::string> opened() const;
    std::vector<BrowserVisit> visits() const;
    // Runs before the callback is visited (to send other requests first, say).
    std::function<void(const std::string& callback)> beforeCallback;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<BrowserVisit> visits_;
    std::vector<std::thread> threads_;
};

// A GET to a loopback address: the status and body, status 0 on failure. https uses the test authority.
BrowserVisit fetch(const std::string& url);

}  // namespace tolvix::fakes
