// The credential store: one text secret per account name under the application's service name, kept in
// the Secret Service (libsecret, attributes "service" and "account"). Every call is a blocking D-Bus
// exchange and must not run on the GTK main thread. There is no fallback to a file.
#pragma once
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvix::platform {

inline constexpr std::string_view kCredentialService = "com.dravem.tolvix";
// The stored secret is limited as UTF-16 text: 1,280 code units, 2,560 bytes.
inline constexpr std::size_t kMaxSecretUnits = 1280;

enum class CredentialFault {
    unavailable,  // no Secret Service on the bus, or its collection is locked
    too_large,    // more than kMaxSecretUnits UTF-16 code units
    not_text,     // not valid UTF-8
    failed,       // the store refused the call
};

// `detail` is the store's own text (the D-Bus error); callers put it into their message.
struct CredentialError {
    CredentialFault fault;
    std::string detail;
};

template <typename T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // None when the account has no entry.
    virtual CredentialResult<std::optional<std::string>> read(std::string_view account) = 0;
    // Creates or replaces the entry; an oversize or malformed secret is refused and the old entry stays.
    virtual CredentialResult<void> write(std::string_view account, std::string_view secret) = 0;
    // Deleting a missing entry succeeds.
    virtual CredentialResult<void> remove(std::string_view account) = 0;
};

// UTF-16 length of a UTF-8 text, or none when the text is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text);

// The Secret Service store, over the session bus of the process.
std::unique_ptr<CredentialStore> make_secret_service_store();

// A store in memory, for tests; it applies the same size limit. `fail_with` makes every call fail.
class MemoryCredentialStore final : public CredentialStore {
public:
    CredentialResult<std::optional<std::string>> read(std::string_view account) override;
    CredentialResult<void> write(std::string_view account, std::string_view secret) override;
    CredentialResult<void> remove(std::string_view account) override;

    void fail_with(std::optional<CredentialError> error);

private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
    std::optional<CredentialError> failure_;
};

// The process-wide store: the Secret Service unless a test installed another one.
std::shared_ptr<CredentialStore> credentials();
// Installs a store for the rest of the process (tests); null restores the Secret Service.
void set_credentials(std::shared_ptr<CredentialStore> store);

}  // namespace tolvix::platform
