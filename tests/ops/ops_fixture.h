// A call context over temporary folders with a settable clock, and helpers that run operations through the
// front exactly as doc_call does.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ops/front.h"
#include "records/json_text.h"
#include "temp_dir.h"

namespace tolvix::test {

class OpsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "app" / "work");
        call.work_folder = dir.path() / "app" / "work";
        call.recents_file = dir.path() / "config" / "recents.json";
        call.now = [this] { return now; };
    }
    void TearDown() override {
        // Leaves no work copy or lock file behind.
        api::run_operation(call, "doc_close", nullptr);
    }

    api::OpResult run(const std::string& name, const std::string& args = "{}") {
        auto json = records::parse_json(args);
        EXPECT_TRUE(json) << args;
        return api::run_operation(call, name, json ? *json : api::Json());
    }
    api::OpResult run_json(const std::string& name, api::Json args) { return api::run_operation(call, name, std::move(args)); }

    // The value of an operation that must succeed.
    api::Json ok(const std::string& name, const std::string& args = "{}") {
        auto result = run(name, args);
        EXPECT_TRUE(result) << name << " " << args << ": " << result.error();
        return result ? api::Json(*result) : api::Json();
    }
    // The message of an operation that must fail.
    std::string err(const std::string& name, const std::string& args = "{}") {
        auto result = run(name, args);
        EXPECT_FALSE(result) << name << " " << args << " gave " << (result ? records::to_text(*result) : "");
        return result ? std::string() : result.error();
    }

    void set_sending(bool on) {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        (**guard)->sending = on;
    }

    TempDir dir;
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{10};
    api::DocCall call;
};

}  // namespace tolvix::test
