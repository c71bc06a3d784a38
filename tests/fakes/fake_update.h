// The maker's download server over HTTPS on 127.0.0.1 (the update manifest and the packages, one scripted
// reply per path), and minisign keys made with the minisign command line for the test.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_service.h"

namespace tolvix::fakes {

class FakeUpdateServer {
public:
    FakeUpdateServer();
    ~FakeUpdateServer();
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    std::string url(std::string_view path) const;
    // The reply for a path; a path without one answers 404.
    void set(const std::string& path, Reply reply);
    // The paths asked for, in order.
    std::vector<std::string> requested() const;

private:
    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply, std::less<>> replies_;
    std::vector<std::string> requested_;
};

// A key pair of `minisign -G -W` in its own temporary folder.
class MinisignKey {
public:
    MinisignKey();
    ~MinisignKey();
    MinisignKey(const MinisignKey&) = delete;
    MinisignKey& operator=(const MinisignKey&) = delete;

    // The public key file's text, and that text in base64 as the configuration holds it.
    std::string public_file() const;
    std::string public_key_base64() const;
    // The ".minisig" text of `minisign -S`: prehashed ("ED"), or legacy ("Ed", -l).
    std::string sign(std::string_view bytes, const std::string& trustedComment, bool legacy = false) const;

private:
    std::filesystem::path folder_;
};

std::string base64(std::string_view bytes);

}  // namespace tolvix::fakes
