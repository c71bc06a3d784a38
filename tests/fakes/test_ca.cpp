/*
 * Generates throwaway certificate authorities with the openssl command line, each with one server
 * certificate it signed. Each accessor fills its own static TestCa on the first call and returns
 * the same reference after that. The paths in it point into a temporary folder, which joins a
 * shared list that one exit handler deletes.
 */
#include "test_ca.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tolvix::fakes {

namespace fs = std::filesystem;

void run_or_throw(const std::string& command) {
    // In an && chain the redirect covers the last command, here openssl, so its error text reaches
    // the exception.
    std::string full = command + " 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run: " + command);
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
    // This is the wait status, not the bare exit code: a command that exits with 1 is reported as
    // 256.
    int rc = ::pclose(p);
    if (rc != 0) throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command + "\n" + output);
}

namespace {

// An authority and a server certificate it signed, in a fresh temporary folder removed at exit.
void make_ca(TestCa& ca, const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / "tolvix-ca-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern, which then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    ca.folder = pattern;
    ca.caFile = ca.folder / "ca.pem";
    ca.serverCert = ca.folder / "server.pem";
    ca.serverKey = ca.folder / "server.key";
    std::string d = ca.folder.string();
    std::FILE* ext = std::fopen((d + "/server.ext").c_str(), "w");
    std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n",
               ext);
    std::fclose(ext);
    run_or_throw("cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                 "-keyout ca.key -out ca.pem -days 2 -subj '/CN=" + name + "' "
                 "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run_or_throw("cd '" + d + "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                 "-keyout server.key -out server.csr -subj '/CN=127.0.0.1'");
    // Needs the files both commands above wrote, and takes the certificate's extensions from
    // server.ext.
    run_or_throw("cd '" + d + "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                 "-out server.pem -days 2 -extfile server.ext");
}

void remove_at_exit(const TestCa& ca) {
    static std::mutex mutex;
    static std::vector<fs::path> folders;
    std::lock_guard lock(mutex);
    // Registered with the first folder only. The vector is constructed before that, so its
    // destructor runs after the handler.
    if (folders.empty())
        std::atexit([] {
            std::error_code ec;
            for (const auto& f : folders) fs::remove_all(f, ec);
        });
    folders.push_back(ca.folder);
}

}  // namespace

const TestCa& test_ca() {
    static TestCa ca;
    static std::once_flag once;
    // If make_ca throws, the flag stays unset and the next call tries again in a new folder.
    std::call_once(once, [] {
        make_ca(ca, "Tolvix test authority");
        remove_at_exit(ca);
    });
    return ca;
}

const TestCa& other_ca() {
    static TestCa ca;
    static std::once_flag once;
    std::call_once(once, [] {
        make_ca(ca, "Some other authority");
        remove_at_exit(ca);
    });
    return ca;
}

}  // namespace tolvix::fakes
