/*
 * Supplies what an update test needs: a server that answers GET requests by path and records them,
 * and a throwaway signing key. Signatures come from the `minisign` command, run on files in a
 * temporary folder that lives as long as the key object.
 */
#include "fake_update.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include "test_ca.h"


namespace tolvix::fakes {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Makes the path one shell word; it must contain no single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::string base64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 5 bytes reserve 9, and the resize to the returned 8 drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

FakeUpdateServer::FakeUpdateServer() {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // A path without a reply gets this 404, and is recorded all the same.
        Reply reply = Reply::empty(404);
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(req.path);
            if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
        }
        // Written from a copy outside the lock, since a reply may be held or delayed and would
        // otherwise block `set` and `requested`.
        write_reply(reply, res);
    });
    server_.start();
}

FakeUpdateServer::~FakeUpdateServer() { server_.stop(); }

std::string FakeUpdateServer::url(std::string_view path) const { return server_.origin() + std::string(path); }

void FakeUpdateServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<std::string> FakeUpdateServer::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

MinisignKey::MinisignKey() {
    std::string pattern = (fs::temp_directory_path() / "tolvix-minisign-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real folder name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // `-W` makes a key without a password, so signing never has to ask for one.
    run_or_throw("minisign -G -W -p " + quoted(folder_ / "key.pub") + " -s " + quoted(folder_ / "key.sec") + " < /dev/null");
}

MinisignKey::~MinisignKey() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder_, ec);
}

std::string MinisignKey::public_file() const { return read_file(folder_ / "key.pub"); }
// Encodes the whole key file, its comment line included, not just the key line.
std::string MinisignKey::public_key_base64() const { return base64(public_file()); }

// Uses fixed file names in the key's folder, so calls on one key must not overlap.
std::string MinisignKey::sign(std::string_view bytes, const std::string& trustedComment, bool legacy) const {
    fs::path data = folder_ / "package.bin";
    write_file(data, bytes);
    fs::path comment = folder_ / "comment.txt";
    write_file(comment, trustedComment);
    // The trusted comment goes through a file and a quoted `$(cat …)`, so quotes or `$` in it
    // reach minisign unchanged; the shell strips trailing newlines.
    run_or_throw(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(folder_ / "key.sec") + " -m " +
                 quoted(data) + " -t \"$(cat " + quoted(comment) + ")\" -c 'signature from the test' < /dev/null");
    std::string sig = read_file(folder_ / "package.bin.minisig");
    fs::remove(folder_ / "package.bin.minisig");
    return sig;
}

}  // namespace tolvix::fakes
