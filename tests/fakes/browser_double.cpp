/*
 * Each opened address gets a thread of its own, which reads the redirect from the authorize reply,
 * runs beforeCallback and then fetches the callback. mutex_ guards the lists of addresses, threads
 * and visits. Visits are recorded as they finish, so their order can differ from that of the
 * addresses.
 */
#include "browser_double.h"

#include "test_ca.h"
#include "tolapi/http.h"

namespace tolvix::fakes {

namespace {

tolapi::HttpOutcome get(const std::string& url) {
    tolapi::ClientSettings settings;
    settings.timeout = std::chrono::seconds(10);
    settings.proxyUse = tolapi::ClientSettings::ProxyUse::direct;
    settings.extraCaFile = test_ca().caFile.string();
    tolapi::HttpRequest request;
    request.url = url;
    return tolapi::exchange(settings, request);
}

}  // namespace

BrowserVisit fetch(const std::string& url) {
    auto outcome = get(url);
    if (outcome.failure) return {};
    return {outcome.status, outcome.body};
}

BrowserDouble::~BrowserDouble() { join(); }

std::function<Result<void>(const std::string&)> BrowserDouble::opener() {
    return [this](const std::string& address) -> Result<void> {
        std::lock_guard lock(mutex_);
        opened_.push_back(address);
        threads_.emplace_back([this, address] {
            auto authorize = get(address);
            auto location = authorize.header("Location");
            BrowserVisit visit;
            if (authorize.status == 302 && location) {
                if (beforeCallback) beforeCallback(*location);
                visit = fetch(*location);
            }
            // Locked only now, so that the requests and beforeCallback run without it. A visit
            // that got no redirect is recorded too, with status 0.
            std::lock_guard inner(mutex_);
            visits_.push_back(visit);
        });
        return {};
    };
}

void BrowserDouble::join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Joining happens outside the lock, since each thread needs mutex_ to record its visit;
        // holding it there would deadlock.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

std::vector<std::string> BrowserDouble::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<BrowserVisit> BrowserDouble::visits() const {
    std::lock_guard lock(mutex_);
    return visits_;
}

}  // namespace tolvix::fakes
