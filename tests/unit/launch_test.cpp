/*
 * Runs the launch path against real temporary folders and a fake host: command-line arguments are
 * filtered into campaign file paths, stored in the application's launch state, and taken out once
 * by the page. Setup and a second launch both feed that state, and a later hand-off also emits an
 * event and asks for the window to come forward. The last test covers the thread that builds the
 * application context and the exit code when building fails.
 */
#include "lib/launch.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>

#include "lib/lib.h"
#include "fake_host.h"
#include "store/workstation.h"
#include "temp_dir.h"

using namespace tolvix;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(LaunchFilePath, KeepsExistingCampaignFilesOnly) {
    TempDir dir;
    // The names cover the edges of the extension check: mixed case, a second extension after the
    // right one, a leading dot with no stem, a trailing dot and no extension.
    for (const char* f : {"a.tolvix", "B.TOLVIX", "c.Sms", "d.tolvix.bak", "e.save", ".tolvix", "f.", "g"})
        touch(dir / f);
    // A folder with the right extension shows that the name alone is not enough.
    fs::create_directory(dir / "folder.tolvix");
    const fs::path& d = dir.path();
    struct Case {
        std::string argument;
        // An absolute path comes back as given; a relative one is joined to the folder without
        // being normalised, so "./B.TOLVIX" keeps its "./". In the NUL case the explicit length 8
        // counts the NUL and the seven characters of ".tolvix"; without it the string would stop
        // at the NUL and add nothing.
        std::optional<std::string> expected;
    } cases[] = {
        {(d / "a.tolvix").string(), (d / "a.tolvix").string()},
        {(d / "B.TOLVIX").string(), (d / "B.TOLVIX").string()},
        {(d / "c.Sms").string(), (d / "c.Sms").string()},
        {"a.tolvix", (d / "a.tolvix").string()},
        {"./B.TOLVIX", (d / "./B.TOLVIX").string()},
        {(d / "d.tolvix.bak").string(), std::nullopt},
        {(d / "e.save").string(), std::nullopt},
        {(d / ".tolvix").string(), std::nullopt},
        {(d / "f.").string(), std::nullopt},
        {(d / "g").string(), std::nullopt},
        {(d / "folder.tolvix").string(), std::nullopt},
        {(d / "missing.tolvix").string(), std::nullopt},
        {(d / "a.tolvix/..").string(), std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {(d / "\xff.tolvix").string(), std::nullopt},
        {(d / "a.tolvix").string() + std::string("\0.tolvix", 8), std::nullopt},  // the system would read a.tolvix
    };
    for (const auto& c : cases) EXPECT_EQ(lib::launch_file_path(c.argument, d), c.expected) << c.argument;
}

TEST(LaunchFiles, AnInvalidUtf8NameIsDroppedWithALine) {
    TempDir dir;
    // The file does exist, so the refusal below comes from its name and not from a missing file.
    touch(dir / "\xe9t\xe9.tolvix");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lib::launch_file_path("\xe9t\xe9.tolvix", dir.path()), std::nullopt);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("UTF-8"), std::string::npos);
}

TEST(LaunchFiles, HandOffsAccumulateAndAlwaysBringTheWindowForward) {
    test::FakeHost host;
    lib::Application app(host);
    TempDir first, second;
    touch(first / "x.tolvix");
    touch(second / "x.tolvix");
    touch(second / "y.sms");
    size_t storedWhenEmitted = 0;
    // Each emission overwrites the count, so the value checked below belongs to the latest one: 1
    // path after the first hand-off with files, 3 after the second.
    host.onEmit = [&](const std::string&) { storedWhenEmitted = app.launchState.paths.size(); };

    // With the program name alone there is no file to hand over, so no event leaves, yet the
    // window is still raised.
    lib::on_second_instance(app, {"tolvix"}, first.path().string());
    EXPECT_TRUE(host.emitted.empty());
    EXPECT_EQ(host.windowRequests, (std::vector<std::string>{"unminimize main", "focus main"}));

    // A bare name is looked up in the second launch's folder, whatever the running process's folder is.
    lib::on_second_instance(app, {"tolvix", "x.tolvix", "notes.txt"}, second.path().string());
    lib::on_second_instance(app, {"tolvix", "y.sms", "x.tolvix"}, second.path().string());
    ASSERT_EQ(host.emitted.size(), 2u);
    EXPECT_EQ(host.emitted[0].event, "launch-files");
    EXPECT_TRUE(host.emitted[0].payload.is_null());
    EXPECT_EQ(storedWhenEmitted, 3u) << "paths are stored before the event leaves";
    // Paths come out in order of arrival and a repeated one is kept: x from the first hand-off,
    // then y and x from the second. Taking them empties the state, so the next take gives an empty
    // array, not null.
    EXPECT_EQ(lib::launch_take(app), (nlohmann::json{(second / "x.tolvix").string(), (second / "y.sms").string(),
                                                     (second / "x.tolvix").string()}));
    EXPECT_EQ(lib::launch_take(app), nlohmann::json::array());
    // Three hand-offs so far, with two window requests each.
    EXPECT_EQ(host.windowRequests.size(), 6u);

    // Without a window the raise is skipped, but the event is still emitted.
    host.windowExists = false;
    lib::on_second_instance(app, {"tolvix", "y.sms"}, second.path().string());
    EXPECT_EQ(host.windowRequests.size(), 6u) << "no window, no window requests";
    EXPECT_EQ(host.emitted.size(), 3u);
}

TEST(Setup, ResolvesFoldersKeepsTheWorkstationAndHandsOverItsFiles) {
    TempDir data, state, work;
    // Both variables must be set before setup resolves its folders. Being declared after the
    // folders, they are restored before the folders are removed.
    test::ScopedEnv d("XDG_DATA_HOME", data.path().c_str());
    test::ScopedEnv s("XDG_STATE_HOME", state.path().c_str());
    touch(work / "Soldes.tolvix");
    test::FakeHost host;
    lib::Application app(host);
    auto ok = lib::setup(app, {"tolvix", "Soldes.tolvix", "--verbose", "absent.tolvix"}, work.path());
    ASSERT_TRUE(ok) << ok.error();
    std::ifstream id(state / "com.dravem.tolvix/poste.id");
    std::string written((std::istreambuf_iterator<char>(id)), {});
    EXPECT_EQ(written.size(), 21u);
    // The identifier in use must be the one on disk, or the next start would go by another.
    EXPECT_EQ(store::workstation_id(), written);
    // The option and the absent file are dropped without making setup fail.
    EXPECT_EQ(app.launchState.paths, std::vector<std::string>{(work / "Soldes.tolvix").string()});
    EXPECT_EQ(host.windowRequests.back(), "focus main");
}

TEST(Setup, FailsWhenNoFolderCanBeDetermined) {
    // A null value unsets the variable, which leaves setup neither the XDG folders nor a home to
    // fall back on.
    test::ScopedEnv h("HOME", nullptr);
    test::ScopedEnv d("XDG_DATA_HOME", nullptr);
    test::ScopedEnv s("XDG_STATE_HOME", nullptr);
    test::FakeHost host;
    lib::Application app(host);
    EXPECT_FALSE(lib::setup(app, {"tolvix"}, "/"));
    EXPECT_TRUE(app.launchState.paths.empty());
}

TEST(ContextThread, BuildsOnALargeStackAndAFailureEndsTheProcessWith101) {
    size_t stack = 0;
    // The callable reads the stack size of the thread it runs on, so the figure is that of the
    // thread that builds the context, not of the test's own.
    auto context = lib::build_context_or_exit([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return shell::build_context(shell::AssetTable());
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.window.label, "main");
    // The statement runs in a child process, so exit code 101 ends only that child, and the text
    // is matched against its stderr. The lambda names its return type because a body that only
    // throws would be deduced as void.
    EXPECT_EXIT(lib::build_context_or_exit([]() -> shell::AppContext { throw std::invalid_argument("version invalide"); }),
                ::testing::ExitedWithCode(101), "contexte de l'application a échoué pendant sa création : version invalide");
}
