// The update of an installed tree as the application's update_install makes it: a check against the test's
// download server, which offers the package signed with the test's key, then the installation over the tree
// of <installed executable> and the start of the new program in place of this process.
// Usage: tolvix-update-installed <installed executable> <package.zip> <offered version>
// Returns only when a step fails, with exit code 1 and the reason on the error stream.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fake_update.h"
#include "test_env.h"
#include "update/check.h"
#include "update/install.h"

using namespace tolvix;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tolvix-update-installed <installed executable> <package.zip> <offered version>\n");
        return 2;
    }
    const std::filesystem::path executable = argv[1];
    const std::string version = argv[3];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string package = bytes.str();
    if (!in || package.empty()) {
        std::fprintf(stderr, "cannot read the package %s\n", argv[2]);
        return 1;
    }

    fakes::TestEnv::get().reset();
    fakes::FakeUpdateServer server;
    fakes::MinisignKey key;
    server.set("/tolvix.zip", fakes::Reply::text(200, package, "application/zip"));
    server.set("/desktop/tolvix/latest.json",
               fakes::Reply::json(200, {{"version", version},
                                        {"platforms", {{"linux-x86_64", {{"url", server.url("/tolvix.zip")},
                                                                         {"signature", fakes::base64(key.sign(package, "version:" + version))}}}}}}));
    nlohmann::json section = {{"pubkey", key.public_key_base64()},
                              {"endpoints", {server.url("/desktop/tolvix/latest.json")}},
                              {"requireSignedVersion", true}};
    update::UpdateState state;
    auto found = update::check(section, "8.0.1", state);
    if (!found || !*found) {
        std::fprintf(stderr, "the check found no update: %s\n", found ? "none offered" : found.error().c_str());
        return 1;
    }
    update::TreeInstaller installer(update::Relaunch{executable, {executable.string()}}, update::private_root());
    auto done = update::install(state, installer);
    std::fprintf(stderr, "%s\n", done ? "the installation returned without starting the new program" : done.error().c_str());
    return 1;
}
