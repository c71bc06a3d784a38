// A certificate authority made for this test run with the openssl command, and a server certificate it
// signed for 127.0.0.1 and localhost.
#pragma once
#include <filesystem>
#include <string>

namespace tolvix::fakes {

struct TestCa {
    std::filesystem::path folder;
    std::filesystem::path caFile;      // the authority's certificate, for the clients
    std::filesystem::path serverCert;  // for the fakes
    std::filesystem::path serverKey;
};

// Made once per process in a temporary folder (removed at exit). Throws when openssl fails.
const TestCa& test_ca();
// Another authority, made the same way, that no client is told to trust: its server certificate is refused
// as an intercepting proxy's would be.
const TestCa& other_ca();

// Runs a command through /bin/sh; throws with its output when it fails.
void run_or_throw(const std::string& command);

}  // namespace tolvix::fakes
