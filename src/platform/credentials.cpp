/*
 * Reads, writes and deletes account secrets through libsecret, with a mutex-guarded store in
 * memory that applies the same check on writing. Operations on the Secret Service first connect,
 * which refuses the thread that owns the default GLib context, and report a locked keyring or
 * entry as unavailable. Library errors are turned into a fault with its text. Secrets are measured
 * in UTF-16 units before a store is contacted or changed. One shared store is made on first
 * request and handed out until another is installed.
 */
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <stdexcept>

namespace tolvix::platform {

namespace {

// Matched by attributes only, so that entries written by other tools under the same names are found.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// For cases the code finds by itself, where no GError exists to take a text from.
constexpr const char* kLocked = "org.freedesktop.Secret.Error.IsLocked: the keyring is locked";
constexpr const char* kNoCollection = "org.freedesktop.Secret.Error.NoSuchObject: no default keyring";

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// unique_ptr skips the deleter for null, so a lookup that returned no object can be wrapped as it
// is.
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

// Owns the list nodes and one reference on each item: items taken from it are borrowed and must
// not outlive it. Null is the empty list.
struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Takes ownership of `raw` and frees it once the message is copied, so the caller must not use it
// afterwards.
CredentialError error_of(CredentialFault fault, GError* raw) {
    ErrorPtr error(raw);
    return {fault, error ? error->message : "unknown error"};
}

// Throws instead of returning a fault, so that a call from the wrong thread does not pass for an
// unavailable keyring.
void refuse_main_thread() {
    // The GTK loop owns the default context while it runs; a blocking D-Bus call there freezes the window.
    if (g_main_context_is_owner(g_main_context_default()))
        throw std::logic_error("credential store called on the main thread");
}

// A string_view need not end in a NUL, which the C call requires, hence the two strings. libsecret
// copies the values, so the strings may go when the function returns.
std::unique_ptr<GHashTable, HashUnref> attributes_of(std::string_view account) {
    std::string service(kCredentialService);
    std::string name(account);
    return std::unique_ptr<GHashTable, HashUnref>(
        secret_attributes_build(&kSchema, "service", service.c_str(), "account", name.c_str(), nullptr));
}

// 1,280 ASCII letters pass and 1,281 are refused as 2,562 bytes. A character above U+FFFF counts
// as two units, so 641 of them are already too many.
CredentialResult<void> check_secret(std::string_view secret) {
    auto units = utf16_units(secret);
    if (!units) return std::unexpected(CredentialError{CredentialFault::not_text, "the secret is not UTF-8 text"});
    if (*units > kMaxSecretUnits)
        return std::unexpected(CredentialError{
            CredentialFault::too_large, "the secret holds " + std::to_string(*units * 2) + " bytes, above 2560"});
    return {};
}

class SecretServiceStore final : public CredentialStore {
public:
    // Uses the first match when several entries carry the same attributes. No match is a success
    // with an empty optional, which callers can tell from a fault.
    CredentialResult<std::optional<std::string>> read(std::string_view account) override {
        auto service = connect();
        if (!service) return std::unexpected(service.error());
        ItemList items;
        auto found = search(service->get(), account, items);
        if (!found) return std::unexpected(found.error());
        if (!items.list) return std::optional<std::string>();
        auto* item = static_cast<SecretItem*>(items.list->data);
        if (secret_item_get_locked(item)) return std::unexpected(CredentialError{CredentialFault::unavailable, kLocked});
        SecretValue* value = secret_item_get_secret(item);
        // A search that loads secrets leaves those of locked entries out.
        if (!value) return std::unexpected(CredentialError{CredentialFault::unavailable, kLocked});
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to `value` and must be copied before it is released. The explicit
        // length keeps NUL characters inside the secret.
        std::string text(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(text));
    }

    CredentialResult<void> write(std::string_view account, std::string_view secret) override {
        if (auto ok = check_secret(secret); !ok) return ok;
        auto service = connect();
        if (!service) return std::unexpected(service.error());
        if (auto open = check_default_collection(service->get()); !open) return open;
        GError* raw = nullptr;
        // Account "main" gets the label "main.com.dravem.tolvix". Lookups go by the attributes,
        // not by this label.
        std::string label = std::string(account) + "." + std::string(kCredentialService);
        // The view may lack a closing NUL, so the length is passed. libsecret makes its own copy
        // of the bytes.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        auto attributes = attributes_of(account);
        gboolean stored = secret_service_store_sync(service->get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, nullptr, &raw);
        secret_value_unref(value);
        if (!stored) return std::unexpected(error_of(CredentialFault::failed, raw));
        return {};
    }

    // Deletes all matches where read uses only the first; otherwise a duplicate would show up at
    // the next read. When the loop stops at a locked entry or a failure, the entries before it
    // stay deleted.
    CredentialResult<void> remove(std::string_view account) override {
        auto service = connect();
        if (!service) return std::unexpected(service.error());
        if (auto open = check_default_collection(service->get()); !open) return open;
        ItemList items;
        auto found = search(service->get(), account, items);
        if (!found) return std::unexpected(found.error());
        for (GList* l = items.list; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) return std::unexpected(CredentialError{CredentialFault::unavailable, kLocked});
            // GLib requires the error pointer to be null on entry, so each deletion starts with a
            // fresh one.
            GError* raw = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &raw)) return std::unexpected(error_of(CredentialFault::failed, raw));
        }
        return {};
    }

private:
    // The thread check stands here, ahead of the first blocking call, because read, write and
    // remove all start by connecting. The returned pointer owns the service reference.
    static CredentialResult<GObjectPtr<SecretService>> connect() {
        refuse_main_thread();
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
        if (!service) return std::unexpected(error_of(CredentialFault::unavailable, raw));
        return GObjectPtr<SecretService>(service);
    }

    // Changing a locked keyring would open an unlock prompt and wait on it: refuse instead.
    static CredentialResult<void> check_default_collection(SecretService* service) {
        GError* raw = nullptr;
        GObjectPtr<SecretCollection> collection(
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        // The error is tested before the pointer: a null collection without an error means that
        // the default alias points to nothing, which gets its own text.
        if (raw) return std::unexpected(error_of(CredentialFault::unavailable, raw));
        if (!collection) return std::unexpected(CredentialError{CredentialFault::unavailable, kNoCollection});
        if (secret_collection_get_locked(collection.get()))
            return std::unexpected(CredentialError{CredentialFault::unavailable, kLocked});
        return {};
    }

    // Without SECRET_SEARCH_UNLOCK: a locked entry is reported, never prompted for.
    static CredentialResult<void> search(SecretService* service, std::string_view account, ItemList& items) {
        auto attributes = attributes_of(account);
        GError* raw = nullptr;
        // SECRET_SEARCH_ALL is what lets remove see duplicates; without it the search stops at one
        // match.
        items.list = secret_service_search_sync(service, &kSchema, attributes.get(),
                                                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                nullptr, &raw);
        // A null list can mean no match as well as a failure, so the error decides.
        if (raw) return std::unexpected(error_of(CredentialFault::failed, raw));
        return {};
    }
};

// Guards the pointer, not the store behind it: calls on the store run outside this lock.
std::mutex gStoreMutex;
std::shared_ptr<CredentialStore> gStore;

}  // namespace

// The lead byte gives the length and the top bits, and each continuation byte adds six more. E2 82
// AC builds 2, 0x82, then 0x20AC: one unit. F0 9F 98 80 gives 0x1F600: two units. An empty text
// gives 0, not none.
std::optional<std::size_t> utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len;
        char32_t c;
        // C0 and C1 could only start overlong forms of ASCII, and F5 upward lies past U+10FFFF, so
        // they are refused as lead bytes, like stray continuation bytes.
        if (b < 0x80) { len = 1; c = b; }
        else if (b >= 0xC2 && b < 0xE0) { len = 2; c = b & 0x1F; }
        else if (b >= 0xE0 && b < 0xF0) { len = 3; c = b & 0x0F; }
        else if (b >= 0xF0 && b < 0xF5) { len = 4; c = b & 0x07; }
        else return std::nullopt;
        // Stops a text cut in the middle of a character before the loop reads past its end.
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cont & 0x3F);
        }
        // Refuses overlong forms, surrogates and values out of range: E0 80 80 would decode to 0
        // and ED A0 80 to U+D800. Two-byte forms need no test, since a lead of C2 already starts
        // at U+0080.
        if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return std::nullopt;
        units += c >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

CredentialResult<std::optional<std::string>> MemoryCredentialStore::read(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    auto it = entries_.find(account);
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

// The secret is checked before the set failure, so an oversize one reports too_large even then,
// just as the Secret Service store checks before it connects.
CredentialResult<void> MemoryCredentialStore::write(std::string_view account, std::string_view secret) {
    if (auto ok = check_secret(secret); !ok) return ok;
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    entries_.insert_or_assign(std::string(account), std::string(secret));
    return {};
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
    return {};
}

// The failure stays until the next call; none lifts it. The entries are kept meanwhile.
void MemoryCredentialStore::fail_with(std::optional<CredentialError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

// Creation happens under the lock, so two first callers get the same store. Shared ownership keeps
// a caller's store alive if set_credentials replaces it meanwhile.
std::shared_ptr<CredentialStore> credentials() {
    std::lock_guard lock(gStoreMutex);
    if (!gStore) gStore = make_secret_service_store();
    return gStore;
}

// Null only empties the holder; the next credentials() call builds a new Secret Service store.
void set_credentials(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(gStoreMutex);
    gStore = std::move(store);
}

}  // namespace tolvix::platform
