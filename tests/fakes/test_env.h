// What the client and sign-in tests share: settings and a diagnostics log in a temporary folder, the
// credential store in memory, the test authority trusted, and short time limits.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/options/options.h"
#include "platform/credentials.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "tolapi/http_settings.h"

namespace tolvix::fakes {

class TestEnv {
public:
    static TestEnv& get() {
        static TestEnv env;
        return env;
    }
    std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();

    // Saves settings with the diagnostics log on and this proxy (and password, when given).
    void settings(options::Proxy proxy = {}, std::optional<std::string> password = std::nullopt) {
        auto record = options::default_options();
        record.diagnosticLog = true;
        record.proxy = std::move(proxy);
        auto saved = options::save(record, password);
        if (!saved) throw std::runtime_error(saved.error());
    }
    std::filesystem::path log_path() const { return dir_.path() / "logs" / "tolvix.log"; }
    std::string log_text() const {
        std::ifstream in(log_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void clear_log() const {
        std::error_code ec;
        std::filesystem::remove(log_path(), ec);
    }
    // Fresh credentials and default limits for the next test.
    void reset() {
        store = std::make_shared<platform::MemoryCredentialStore>();
        platform::set_credentials(store);
        tolapi::testing::set_limits({std::chrono::seconds(10), std::chrono::seconds(10)});
        settings();
        clear_log();
    }

private:
    TestEnv() {
        std::filesystem::create_directories(dir_.path() / "config");
        std::filesystem::create_directories(dir_.path() / "logs");
        platform::set_credentials(store);
        options::load(dir_.path() / "config", dir_.path() / "logs");
        tolapi::testing::set_extra_ca_file(test_ca().caFile.string());
    }
    test::TempDir dir_;
};

}  // namespace tolvix::fakes
