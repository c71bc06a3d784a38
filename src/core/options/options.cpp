/*
 * Keeps the settings record in memory behind a shared mutex, its JSON form in options.json and the
 * proxy password in the credential store. load comes first: it fills the record and publishes the
 * file paths, without which a change stays in memory. Both ways of changing settings take
 * gSaveMutex and end in save_locked, which cleans and checks the record, then changes password,
 * file and memory in that order so that a failed step can still be undone. Readers work on copies,
 * from which the proxy address and the page's reply are derived.
 */
#include "core/options/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <curl/curl.h>

#include "core/keyring/keyring.h"
#include "core/options/diagnostic_log.h"
#include "core/options/options_testing.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "platform/credentials.h"

namespace tolvix::options {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProxyPasswordAccount = "proxy_password";

// Filled by load before it is published through gPaths and not modified afterwards, so readers
// need no lock. Of logFile only the parent folder is used, through log_dir.
struct Paths {
    fs::path settingsFile;
    fs::path logFile;
};

struct Store {
    std::shared_mutex mutex;
    AppOptions record = default_options();
};

// Built on first call, which C++ makes thread-safe, so the record holds defaults even when load
// has not run.
Store& store() {
    static Store instance;
    return instance;
}

// Null until load. Readers use the pointer without a lock, so the object must stay alive;
// testing::reset alone frees a published one and needs no other thread to be reading it.
std::atomic<const Paths*> gPaths{nullptr};

// Every save runs whole under this lock: two saves never interleave their password, file and store steps,
// and set_default_sender's copy cannot be overtaken by another save before it is written.
std::mutex gSaveMutex;

std::string trimmed(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// None stands for a missing file, a folder of that name or a file that cannot be opened; load then
// keeps the defaults.
std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// A uniquely named temporary beside the target, flushed to disk, then renamed over it.
Result<void> replace_file(const fs::path& target, std::string_view text) {
    fs::path folder = target.parent_path();
    std::error_code ignored;
    // A failure here is not reported at once: mkstemps then fails in the missing folder and its
    // error is returned.
    fs::create_directories(folder, ignored);
    // For options.json the pattern is "options.XXXXXX.json.tmp"; the 9 passed to mkstemps is the
    // length of ".json.tmp", and must follow any change of suffix. Sharing the target's folder
    // keeps the rename within one file system, hence atomic.
    std::string temp = (folder / (target.stem().string() + ".XXXXXX.json.tmp")).string();
    int fd = mkstemps(temp.data(), 9);
    if (fd < 0) return fail(errno_text(errno));
    // The code is passed by value because close and unlink may overwrite errno before the message
    // is built.
    auto give_up = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    };
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) return give_up(errno);
    // give_up is not used from here on, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    }
    // Flushing the folder makes the rename itself durable. Failure is ignored: the new file is
    // already in place.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Replaces unknown words by defaults and clamps months to 1..120 (0 gives 1, 500 gives 120)
// instead of refusing the save. It runs on saves; load stores the values as read.
void normalise(AppOptions& r) {
    if (r.startup != "home" && r.startup != "last" && r.startup != "new") r.startup = "home";
    if (r.anonymize.months == 0) r.anonymize.months = 1;
    if (r.anonymize.months > 120) r.anonymize.months = 120;
    r.proxy.host = trimmed(r.proxy.host);
    r.proxy.username = trimmed(r.proxy.username);
    if (r.proxy.mode != "system" && r.proxy.mode != "direct" && r.proxy.mode != "manual") r.proxy.mode = "system";
    if (r.proxy.kind != "http" && r.proxy.kind != "socks5") r.proxy.kind = "http";
    // Map keys cannot be trimmed in place, hence a second map. With " x" and "x" both present, the
    // space sorts first, so the value of "x" is kept.
    std::map<std::string, std::string> senders;
    for (const auto& [account, sender] : r.defaultSenders) {
        std::string key = trimmed(account);
        std::string value = trimmed(sender);
        if (key.empty() || value.empty()) continue;
        senders.insert_or_assign(std::move(key), std::move(value));  // a later key that trims alike wins
    }
    r.defaultSenders = std::move(senders);
}

// Expects a host already trimmed by normalise. Outside manual mode the host and port are not
// checked, so half-filled fields do not block a save.
Result<void> check_proxy(const Proxy& proxy) {
    if (proxy.mode != "manual") return {};
    if (proxy.host.empty() || proxy.port == 0) return fail(i18n::say("Indiquez le serveur et le port du proxy."));
    // Line breaks and tabs are refused with the space: none can be part of a host name.
    if (proxy.host.find_first_of(" \t\n\r\v\f/@") != std::string::npos)
        return fail(i18n::say("Serveur de proxy invalide : indiquez seulement son nom ou son adresse (sans http://)."));
    return {};
}

// The previous secret, so that a save that fails after changing it can put it back.
struct PasswordChange {
    // True once the store has been altered; with previous empty, undoing then means removing the
    // entry.
    bool changed = false;
    std::optional<std::string> previous;
};

Result<PasswordChange> change_password(platform::CredentialStore& secrets, const std::optional<std::string>& password) {
    PasswordChange change;
    if (!password) return change;
    // The old secret is read before anything is changed: if it cannot be read, it could not be
    // restored, so the save stops here.
    auto previous = secrets.read(kProxyPasswordAccount);
    if (!previous) return fail(keyring::unavailable_message(previous.error()));
    change.previous = std::move(*previous);
    if (password->empty()) {
        (void)secrets.remove(kProxyPasswordAccount);  // there may have been none
    } else if (auto written = secrets.write(kProxyPasswordAccount, *password); !written) {
        if (written.error().fault == platform::CredentialFault::unavailable)
            return fail(keyring::unavailable_message(written.error()));
        return fail(i18n::say("Mot de passe du proxy non enregistré : {e}", {{"e", keyring::error_text(written.error())}}));
    }
    change.changed = true;
    return change;
}

// Best effort: its own failures are dropped, and the caller reports the file error that led here.
void restore_password(platform::CredentialStore& secrets, const PasswordChange& change) {
    if (!change.changed) return;
    if (change.previous)
        (void)secrets.write(kProxyPasswordAccount, *change.previous);
    else
        (void)secrets.remove(kProxyPasswordAccount);
}

// The caller holds gSaveMutex. Validation comes before any side effect, and the record in memory
// is replaced last, so readers do not see settings whose file write failed.
Result<AppOptions> save_locked(AppOptions record, const std::optional<std::string>& password) {
    normalise(record);
    if (auto ok = check_proxy(record.proxy); !ok) return std::unexpected(ok.error());

    auto secrets = platform::credentials();
    auto change = change_password(*secrets, password);
    if (!change) return std::unexpected(change.error());

    if (const Paths* paths = gPaths.load(std::memory_order_acquire)) {
        if (auto written = replace_file(paths->settingsFile, to_file_text(record)); !written) {
            restore_password(*secrets, *change);
            return fail(i18n::say("Options non enregistrées : {e}", {{"e", written.error()}}));
        }
    }
    {
        // This lock must end before the log call below: write_diagnostic_log calls current(),
        // which locks the same mutex and would deadlock. The log also obeys the new diagnosticLog
        // value, so the save that turns it off writes no line.
        std::unique_lock lock(store().mutex);
        store().record = record;
    }
    write_diagnostic_log("options enregistrées (proxy : " + record.proxy.mode + ")");
    return record;
}

}  // namespace

AppOptions default_options() { return AppOptions{}; }

void load(const fs::path& settingsFolder, const fs::path& logFolder) {
    fs::path file = settingsFolder / "options.json";
    AppOptions record = default_options();
    if (auto bytes = read_file(file))
        if (auto parsed = parse_file_text(*bytes)) record = std::move(*parsed);
    {
        std::unique_lock lock(store().mutex);
        store().record = std::move(record);
    }
    // A later load replaces the record but loses this exchange, so saves still go to the first
    // settings folder.
    auto* paths = new Paths{file, logFolder / "tolvix.log"};
    const Paths* expected = nullptr;
    if (!gPaths.compare_exchange_strong(expected, paths, std::memory_order_acq_rel)) delete paths;  // first paths stay
}

AppOptions current() {
    std::shared_lock lock(store().mutex);
    return store().record;
}

Result<AppOptions> save(AppOptions record, std::optional<std::string> password) {
    std::lock_guard guard(gSaveMutex);
    return save_locked(std::move(record), password);
}

// The copy, the edit and the save share one lock. It calls save_locked because save would lock
// gSaveMutex again, which is not recursive. A blank account needs no test: normalise drops it.
Result<AppOptions> set_default_sender(std::string_view account, std::optional<std::string_view> sender) {
    std::lock_guard guard(gSaveMutex);
    AppOptions record = current();
    std::string key = trimmed(account);
    std::string value = sender ? trimmed(*sender) : std::string();
    if (!value.empty())
        record.defaultSenders.insert_or_assign(key, value);
    else
        record.defaultSenders.erase(key);
    return save_locked(std::move(record), std::nullopt);
}

std::optional<std::string> proxy_url(const Proxy& proxy) {
    if (proxy.mode != "manual") return std::nullopt;
    // "socks5" becomes "socks5h", with which curl lets the proxy resolve host names instead of
    // resolving them locally.
    std::string text = std::string(proxy.kind == "socks5" ? "socks5h" : "http") + "://" + proxy.host + ":" +
                       std::to_string(proxy.port);
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    // The flag makes curl parse the address even when its scheme is not one it can transfer with.
    CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    std::optional<std::string> result;
    // A host that smuggles user information or a path in is not a proxy address.
    char* user = nullptr;
    char* path = nullptr;
    // curl reports "/" as the path of an address that has none, so any other path came from the
    // host text.
    if (rc == CURLUE_OK && curl_url_get(url, CURLUPART_USER, &user, 0) == CURLUE_NO_USER &&
        curl_url_get(url, CURLUPART_PATH, &path, 0) == CURLUE_OK && std::string_view(path) == "/")
        result = text;
    curl_free(user);
    curl_free(path);
    curl_url_cleanup(url);
    return result;
}

std::optional<ProxyEndpoint> updater_proxy_url() {
    Proxy proxy = current().proxy;
    auto url = proxy_url(proxy);
    if (!url) return std::nullopt;
    ProxyEndpoint endpoint{*url, std::nullopt, std::nullopt};
    // Without a user name the password is not even read. With one, the password can still be
    // absent.
    if (proxy.auth && !proxy.username.empty()) {
        endpoint.username = proxy.username;
        endpoint.password = proxy_password();
    }
    return endpoint;
}

// Two levels: the outer result fails when the store cannot be read, the inner optional is empty
// when no password is kept. Both come out as none.
std::optional<std::string> proxy_password() {
    auto secret = platform::credentials()->read(kProxyPasswordAccount);
    if (!secret) return std::nullopt;
    return *secret;
}

bool has_proxy_password() { return proxy_password().has_value(); }

std::optional<fs::path> log_dir() {
    const Paths* paths = gPaths.load(std::memory_order_acquire);
    if (!paths) return std::nullopt;
    return paths->logFile.parent_path();
}

std::optional<fs::path> settings_path() {
    const Paths* paths = gPaths.load(std::memory_order_acquire);
    if (!paths) return std::nullopt;
    return paths->settingsFile;
}

// The page learns whether a password exists, never its value. Each reply therefore reads the
// credential store; logDir is null before load.
nlohmann::json settings_reply(const AppOptions& record) {
    auto folder = log_dir();
    return {{"options", to_json(record)},
            {"hasProxyPassword", has_proxy_password()},
            {"logDir", folder ? nlohmann::json(folder->string()) : nlohmann::json(nullptr)}};
}

namespace testing {

// Takes the locks in the same order as save_locked, gSaveMutex then the store's. Clearing gPaths
// lets the next load set new paths; the credential store is left as it is.
void reset() {
    std::lock_guard guard(gSaveMutex);
    delete gPaths.exchange(nullptr);
    std::unique_lock lock(store().mutex);
    store().record = default_options();
}

}  // namespace testing

}  // namespace tolvix::options
