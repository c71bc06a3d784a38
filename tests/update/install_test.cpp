// The installation of a signed package into a temporary installation, and every refusal that leaves it as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_service.h"
#include "fake_update.h"
#include "temp_dir.h"
#include "test_env.h"
#include "update/check.h"
#include "update/install.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using nlohmann::json;

// One file of a test package. The mode is a whole st_mode, file type included: 0100644 is a
// regular file that its owner can write and everybody can read.
struct Entry {
    std::string name;
    std::string content;
    mode_t mode = 0100644;
};

// A ZIP archive of the entries, written by libzip as a packager would.
std::string zip_of(const std::vector<Entry>& entries) {
    test::TempDir dir;
    fs::path file = dir / "p.zip";
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& e : entries) {
        // The last argument, 0, leaves the buffer to its owner. libzip reads it when the archive
        // is closed, so the entries have to live until zip_close.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // The Unix mode goes into the upper 16 bits of the external attributes: 0100755 is 0x81ED
        // and is stored as 0x81ED0000. Without it the archive would not say that the program is
        // executable.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(e.mode) << 16);
    }
    // The archive is written out here, so the file can be read back only after this call.
    zip_close(z);
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing file reads as an empty string, so a comparison with the expected text fails instead of
// throwing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tree has no old.txt, which is how a test tells a replaced tree from a merged one.
// tolvix-install.txt is the file that makes it a Tolvix installation; a package without it is
// refused.
std::vector<Entry> new_tree() {
    return {{"tolvix", "#!/bin/sh\necho nouvelle\n", 0100755}, {"tolvix-install.txt", "9.0.0\n"}, {"share/data.txt", "nouvelle"}};
}

// A test builds a package with zip_of, signs it, and has publish serve it and run a check, which
// leaves the offer in state. update::install then takes the offer from state and works through
// installer. All files are under root, which holds exactly two entries, the installed tree and the
// private folder, and expect_untouched counts on that.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        fs::create_directories(installed);
        std::ofstream(installed / "tolvix") << "#!/bin/sh\necho ancienne\n";
        fs::permissions(installed / "tolvix", fs::perms::owner_all);
        std::ofstream(installed / "tolvix-install.txt") << "8.0.1\n";
        // A file of the old version alone: still there after a refusal, gone after an
        // installation.
        std::ofstream(installed / "old.txt") << "ancienne";
        fs::create_directories(privateRoot);
        // The restart is a callback that records its argument, so a test can see that one was
        // asked for without a program being started.
        installer = std::make_unique<update::TreeInstaller>(
            update::Relaunch{installed / "tolvix", {"tolvix", "--service-url", "https://s/"}}, privateRoot,
            [this](const update::Relaunch& r) -> Result<void> {
                restarts.push_back(r);
                return {};
            });
    }

    // Publishes the package with this signature text and runs the check that keeps it.
    void publish(const std::string& package, const std::string& minisig, std::string version = "9.0.0") {
        // The check stores the address and the signature without judging them, so a package with a
        // wrong signature is published just as well and is refused later, by the installation.
        server.set("/pkg.zip", Reply::text(200, package, "application/zip"));
        server.set("/latest.json", Reply::json(200, {{"version", version},
                                                     {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg.zip")},
                                                                                     {"signature", fakes::base64(minisig)}}}}}}));
        json section = {{"pubkey", key.public_key_base64()}, {"endpoints", {server.url("/latest.json")}}, {"requireSignedVersion", true}};
        auto found = update::check(section, "8.0.1", state);
        // In a helper, a failed ASSERT leaves the helper and not the test that called it; the
        // lines after publish would still run and fail in their turn.
        ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    }

    void expect_untouched() {
        EXPECT_EQ(read(installed / "old.txt"), "ancienne");
        EXPECT_EQ(read(installed / "tolvix-install.txt"), "8.0.1\n");
        EXPECT_TRUE(restarts.empty());
        // A new tree, or the old one set aside, would be a third entry next to the installation.
        EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 2) << "nothing left beside";
        EXPECT_TRUE(fs::is_empty(privateRoot));
    }

    // Members are built in this order: the two paths are made from root, so root has to come
    // first. Destruction runs the other way, so the installer goes before the list its callback
    // writes to, and the folder goes last.
    test::TempDir root;
    fs::path installed = root / "tolvix";
    fs::path privateRoot = root / "run";
    fakes::FakeUpdateServer server;
    fakes::MinisignKey key;
    update::UpdateState state;
    std::vector<update::Relaunch> restarts;
    std::unique_ptr<update::TreeInstaller> installer;
};

TEST_F(UpdateInstall, GoodPackageReplacesTheTreeAndRestarts) {
    std::string package = zip_of(new_tree());
    publish(package, key.sign(package, "timestamp:1\tversion:9.0.0"));
    auto done = update::install(state, *installer);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(installed / "share" / "data.txt"), "nouvelle");
    // The old tree is replaced as a whole; files that the new package does not have do not linger.
    EXPECT_FALSE(fs::exists(installed / "old.txt"));
    EXPECT_TRUE((fs::status(installed / "tolvix").permissions() & fs::perms::owner_exec) != fs::perms::none);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].executable, installed / "tolvix");
    // The restart gets the original arguments back, the program name in first place included, so
    // the service address survives the update.
    EXPECT_EQ(restarts[0].arguments, (std::vector<std::string>{"tolvix", "--service-url", "https://s/"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 2) << "the old tree is gone";
    EXPECT_TRUE(fs::is_empty(privateRoot));
}

TEST_F(UpdateInstall, RefusedPackagesChangeNothing) {
    std::string package = zip_of(new_tree());
    fakes::MinisignKey other;
    std::string tampered = package;
    // Flips one bit in the middle of the archive. The first case signs the original bytes and
    // serves these.
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        std::string served, minisig, announced, message;
    } cases[] = {
        {tampered, key.sign(package, "version:9.0.0"), "9.0.0", "The signature verification failed"},
        {package, other.sign(package, "version:9.0.0"), "9.0.0",
         "The signature was created with a different key than the one provided"},
        {package, key.sign(package, "timestamp:1\tfile:pkg.zip"), "9.0.0",
         "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
         "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
        {package, key.sign(package, "version:9.0.0"), "9.0.1",
         "The update was signed for version 9.0.0 but the update endpoint announced version 9.0.1. The endpoint response "
         "may have been tampered with to force installing a different release."},
        {zip_of({{"../evil.txt", "x"}, {"tolvix-install.txt", "9"}}), "", "9.0.0",
         "the package holds an entry outside its tree: ../evil.txt"},
        {zip_of({{"tolvix", "#!/bin/sh\n", 0100755}}), "", "9.0.0", "the package is not a Tolvix installation"},
    };
    for (auto& c : cases) {
        // The cases without a signature are about the content of the archive. They get a valid one
        // for the served bytes and the announced version, so the refusal cannot come from the
        // signature.
        if (c.minisig.empty()) c.minisig = key.sign(c.served, "version:" + c.announced);
        publish(c.served, c.minisig, c.announced);
        auto done = update::install(state, *installer);
        ASSERT_FALSE(done) << c.message;
        EXPECT_TRUE(done.error().starts_with("Installation de la mise à jour impossible : " + c.message)) << done.error();
        expect_untouched();
        // Where ../evil.txt would land if it were resolved from the installed tree or from the
        // private folder.
        EXPECT_FALSE(fs::exists(root / "evil.txt"));
        // A refused package is no longer on offer, so a second attempt needs a new check. Compare
        // the system-wide installation below, where the offer stays.
        EXPECT_EQ(update::install(state, *installer).error(), "Aucune mise à jour à installer : relancez la recherche.");
    }
}

TEST_F(UpdateInstall, PackageChangedAfterItsVerificationIsRefused) {
    std::string package = zip_of(new_tree());
    publish(package, key.sign(package, "version:9.0.0"));
    // The hook is given the path of the staged package and runs between the signature check and
    // the installation. It adds the write permission first, so the file can be opened even if it
    // was staged read-only, then appends one byte.
    installer->afterStaging = [](const fs::path& staged) {
        fs::permissions(staged, fs::perms::owner_write, fs::perm_options::add);
        std::ofstream(staged, std::ios::binary | std::ios::app) << "x";
    };
    auto done = update::install(state, *installer);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Installation de la mise à jour impossible : the package changed after its signature was checked; it was not installed");
    expect_untouched();
}

TEST_F(UpdateInstall, PrivateFolderOpenedToOthersIsRefused) {
    std::string package = zip_of(new_tree());
    publish(package, key.sign(package, "version:9.0.0"));
    // Opens the folder around the staged file to everybody, without touching the package. The
    // installation must notice that and still clean up, since expect_untouched wants an empty
    // private folder.
    installer->afterStaging = [](const fs::path& staged) {
        fs::permissions(staged.parent_path(), fs::perms::group_all | fs::perms::others_all, fs::perm_options::add);
    };
    auto done = update::install(state, *installer);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("is no longer private"), std::string::npos) << done.error();
    expect_untouched();
}

// The package goes to its staging file as it arrives, under its cap: one without end, or longer than the cap,
// is cut off there and nothing is installed or left behind.
TEST_F(UpdateInstall, APackageBeyondItsCapIsCutOffAndNothingIsInstalled) {
    // The cap is a setting of the whole process. The destructor puts the default back even when a
    // failed ASSERT leaves the test early, so later tests do not inherit the 4 MiB.
    struct Cap {
        Cap() { update::testing::set_package_bytes(std::size_t{4} << 20); }
        ~Cap() { update::testing::set_package_bytes(std::nullopt); }
    } cap;
    const std::string tooLarge = "Installation de la mise à jour impossible : Download failed: the package is larger than 4 MiB";
    struct Case {
        std::string name;
        Reply reply;
    };
    // One reply has no end. The other is 4,194,305 bytes, a single byte more than 4 MiB, which
    // tests the exact edge.
    const Case cases[] = {
        {"endless", Reply::endless_body(200, "PK", std::string(4096, 'z'), "application/zip")},
        {"one byte too long", Reply::text(200, std::string((std::size_t{4} << 20) + 1, 'z'), "application/zip")},
    };
    std::string package = zip_of(new_tree());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(package, key.sign(package, "version:9.0.0"));
        // Has to follow publish, which itself puts the good package at this path.
        server.set("/pkg.zip", c.reply);
        auto done = update::install(state, *installer);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), tooLarge);
        expect_untouched();
        if (c.reply.endless) {
            // As with the manifest, the bound leaves room for what the socket buffers swallow: 64
            // MiB is 16 times the cap.
            EXPECT_LT(c.reply.endless->sent.load(), std::uint64_t{64} << 20) << "read on past its cap";
        }
    }
    // Within the cap the same installation goes through.
    publish(package, key.sign(package, "version:9.0.0"));
    // The 4 MiB cap still applies, since cap lives to the end of the test. It is the size of the
    // earlier packages that made them fail.
    ASSERT_TRUE(update::install(state, *installer));
    EXPECT_EQ(read(installed / "share" / "data.txt"), "nouvelle");
}

// A staging folder is locked by the process that installs from it. One whose process was killed is removed before
// the next installation; one that a running installation holds, and anything else, stays.
TEST_F(UpdateInstall, StagingLeftByAKilledInstallationGoesBeforeTheNextOne) {
    // Builds a staging folder and has another process hold its lock, as a running installation
    // would. It returns the pid of that process, or -1 when it could not be started.
    auto staging_held_by = [this](const std::string& name) {
        fs::path folder = privateRoot / name;
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder / "package.zip") << std::string(1 << 16, 'p');
        // With --no-fork, flock turns into sleep instead of starting it as a child, so the
        // returned pid is the process that has the lock. Otherwise killing flock would leave sleep
        // alive with the lock still held.
        const char* argv[] = {"flock", "--no-fork", folder.c_str(), "sleep", "600", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "flock", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 || pid <= 0) {
            ADD_FAILURE() << "flock could not be started";
            return pid_t{-1};
        }
        // Until the holder has its lock.
        for (;;) {
            // Tries to take the lock without waiting. Success means the holder is not there yet;
            // closing the descriptor gives the lock back, and the loop tries again 5 ms later.
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid;
    };
    auto end = [](pid_t pid) {
        // A pid of -1 passed to kill would signal every process this user may signal.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        // SIGKILL leaves the process no chance to clean up. Waiting for it ensures that it is
        // gone, and its lock with it, before the test goes on.
        int status = 0;
        ::waitpid(pid, &status, 0);
    };
    // Started and killed at once: the folder and its package remain, but nobody holds the lock.
    pid_t killed = staging_held_by("tolvix-update-k1ll3d");
    end(killed);
    pid_t running = staging_held_by("tolvix-update-runn1n");
    fs::create_directory(privateRoot / "tolvix-update-notes");  // not one of ours: a 5-letter suffix
    fs::create_directory(privateRoot / "autre");

    std::string package = zip_of(new_tree());
    publish(package, key.sign(package, "version:9.0.0"));
    auto done = update::install(state, *installer);
    // An EXPECT and not an ASSERT, so that the test goes on to end(running) and no sleep is left
    // behind.
    EXPECT_TRUE(done) << done.error();
    EXPECT_FALSE(fs::exists(privateRoot / "tolvix-update-k1ll3d"));
    EXPECT_TRUE(fs::exists(privateRoot / "tolvix-update-runn1n" / "package.zip"));
    EXPECT_TRUE(fs::exists(privateRoot / "tolvix-update-notes"));
    EXPECT_TRUE(fs::exists(privateRoot / "autre"));
    end(running);
    // The count is 1: the folder whose holder has just ended. The two folders with other names are
    // neither removed nor counted.
    EXPECT_EQ(update::remove_stale_staging(privateRoot), 1u) << "once its process is gone, at the next start";
    EXPECT_FALSE(fs::exists(privateRoot / "tolvix-update-runn1n"));
}

// A system-wide installation: the tree and its folder belong to root and the user runs the program. As root, the
// installation runs in a child process that has become nobody; otherwise the folder is made read-only.
TEST_F(UpdateInstall, ATreeItsUserCannotReplaceIsLeftToItsPackageBeforeAnyDownload) {
    std::string package = zip_of(new_tree());
    publish(package, key.sign(package, "version:9.0.0"));
    struct Outcome {
        std::string message;
        bool kept = false;
    } outcome;
    // Runs in the child process or in this one, depending on the user, and notes both the message
    // and whether the offer is still in the state.
    auto attempt = [this] {
        auto done = update::install(state, *installer);
        std::lock_guard lock(state.mutex);
        return Outcome{done ? "installed" : done.error(), state.found.has_value()};
    };
    // Permission bits do not hold root back, so a read-only folder would prove nothing there.
    if (::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        // Mode 0755: nobody can go through the folder to the installed tree but cannot rename or
        // create anything in it.
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // Its own private folder, as $XDG_RUNTIME_DIR is.
        ASSERT_EQ(::chown(privateRoot.c_str(), nobody, nobody), 0);
        // After the fork the child works on its own copy of state, so its outcome has to come back
        // through a pipe.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            // The groups go first: once the user id is given up, the process may no longer change
            // them. Exit code 3 makes the status check in the parent fail.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
            Outcome o = attempt();
            // The last line carries the flag and everything before it the message, so the parent
            // splits at the last line feed. The child leaves by _exit, which runs no destructors;
            // otherwise it could remove the folders the parent still uses.
            std::string text = o.message + '\n' + (o.kept ? "kept" : "taken");
            (void)!::write(pipe[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string text;
        char buffer[512];
        // Reads until end of file, which comes only when no write end is open; that is why the
        // parent closes its own copy first. Reading before waiting also means that a full pipe
        // cannot block the child.
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        auto cut = text.rfind('\n');
        ASSERT_NE(cut, std::string::npos) << text;
        outcome = {text.substr(0, cut), text.substr(cut + 1) == "kept"};
        ASSERT_EQ(::chown(privateRoot.c_str(), 0, 0), 0);
    } else {
        // Mode 0500 on the parent folder: the installed tree can be read but not renamed or
        // replaced. The permissions are restored right after the attempt, so that the temporary
        // folder can be removed.
        fs::permissions(root.path(), fs::perms::owner_read | fs::perms::owner_exec);
        outcome = attempt();
        fs::permissions(root.path(), fs::perms::owner_all);
    }
    EXPECT_EQ(outcome.message,
              "Tolvix est installé pour tout le système, dans un dossier que vous ne pouvez pas modifier : la version 9.0.0 "
              "s'installe avec son paquet, par le gestionnaire de logiciels ou un administrateur.");
    EXPECT_TRUE(outcome.kept) << "the offer stays for a run that can install it";
    // The manifest was fetched by publish. The package was not, so the refusal comes before the
    // download.
    for (const auto& path : server.requested()) EXPECT_NE(path, "/pkg.zip") << "nothing was downloaded";
    expect_untouched();
}

TEST_F(UpdateInstall, NothingKeptOrNoInstalledTreeOrFailedDownload) {
    EXPECT_EQ(update::install(state, *installer).error(), "Aucune mise à jour à installer : relancez la recherche.");

    std::string package = zip_of(new_tree());
    publish(package, key.sign(package, "version:9.0.0"));
    // Without this file the tree does not count as installed from a package. It is put back before
    // expect_untouched, which reads it.
    fs::remove(installed / "tolvix-install.txt");
    auto done = update::install(state, *installer);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("was not installed from a package"), std::string::npos) << done.error();
    std::ofstream(installed / "tolvix-install.txt") << "8.0.1\n";
    expect_untouched();

    // Makes a new offer and serves the good package again, so the 404 has to be set afterwards.
    publish(package, key.sign(package, "version:9.0.0"));
    server.set("/pkg.zip", Reply::empty(404));
    EXPECT_EQ(update::install(state, *installer).error(),
              "Installation de la mise à jour impossible : Download request failed with status: 404 Not Found");
    expect_untouched();
}

}  // namespace
}  // namespace tolvix
