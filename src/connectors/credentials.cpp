/*
 * Keeps the connectors' settings per account and controls where their secrets go. Reads pass
 * through load_accounts() and saved_connectors(), which picks the part of the current session's
 * account; save_credentials() is the one place that writes. The table of rules drives both
 * directions: saved_for_page() takes the secrets out of what is shown, and fill_saved_secrets()
 * puts them back into what comes in, if the destination is still the same.
 */
#include "connectors/credentials.h"

#include <array>
#include <mutex>
#include <span>

#include "auth/session_store.h"
#include "core/keyring/keyring.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "platform/credentials.h"

namespace tolvix::connectors {

namespace {

using nlohmann::json;

// A connector that stores a secret needs a row in the table: without one, saved_for_page() returns
// its members as they are stored and fill_saved_secrets() leaves its nulls alone. Where `boundTo`
// names no member, as for axonaut, there is no destination to compare.
struct SecretRule {
    std::string_view connector;
    std::array<std::string_view, 2> secrets;   // "" ends the list
    std::array<std::string_view, 3> boundTo;   // where a stored secret may go
    int defaultPort = 0;                       // what an absent or null "port" stands for
};

// Which stored members are secrets, and the members that say where each connector's secrets are sent.
constexpr std::array kSecretRules = {
    SecretRule{"mysql", {"password", ""}, {"host", "port", "user"}, 3306},
    SecretRule{"helloasso", {"secret", ""}, {"clientId", "", ""}},
    SecretRule{"weezevent", {"apiKey", "password"}, {"user", "", ""}},
    SecretRule{"edeal", {"token", ""}, {"url", "", ""}},
    SecretRule{"axonaut", {"key", ""}, {"", "", ""}},
    SecretRule{"prestashop", {"key", ""}, {"shop", "", ""}},
    SecretRule{"woocommerce", {"key", "secret"}, {"site", "", ""}},
};

const SecretRule* rule_of(std::string_view connector) {
    for (const SecretRule& rule : kSecretRules)
        if (rule.connector == connector) return &rule;
    return nullptr;
}

// Saves must not interleave between their read and their write.
std::mutex gSaveMutex;

// A member as it decides where a secret goes: texts trimmed, the connector's default port for none.
json place_value(const SecretRule& rule, std::string_view member, const json& holder) {
    auto it = holder.find(member);
    const json value = it == holder.end() ? json(nullptr) : *it;
    // For mysql an absent port, a null one and 3306 are thus the same place. The text "3306" is
    // not, as it stays a text.
    if (member == "port" && value.is_null() && rule.defaultPort) return rule.defaultPort;
    if (value.is_string()) return std::string(i18n::trim_white_space(value.get_ref<const std::string&>()));
    return value;
}

}  // namespace

std::string account_key() {
    auto session = auth::load_session();
    if (!session || !session->profile) return {};
    return session->profile->technicalId;
}

json load_accounts() {
    auto store = platform::credentials();
    if (!store) return json::object();
    auto text = store->read(kCredentialsAccount);
    // Two separate cases: the read failed, or it succeeded and found no entry.
    if (!text || !*text) return json::object();
    // Without exceptions, broken JSON gives a discarded value, which is not an object and so ends
    // at the next test.
    json entry = json::parse(**text, nullptr, false);
    if (!entry.is_object()) return json::object();
    auto accounts = entry.find("byAccount");
    if (accounts == entry.end() || !accounts->is_object()) return json::object();
    return *accounts;
}

json saved_connectors(std::string_view connector) {
    const json accounts = load_accounts();
    auto account = accounts.find(account_key());
    if (account == accounts.end() || !account->is_object()) return nullptr;
    auto saved = account->find(connector);
    return saved == account->end() ? json(nullptr) : *saved;
}

Result<void> save_credentials(std::string_view connector, std::optional<json> parameters) {
    // Held until the write is done. load_accounts() must not take this mutex itself, as a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(gSaveMutex);
    json accounts = load_accounts();
    const std::string key = account_key();
    json mine = json::object();
    // Starts from what the account already has, so that its other connectors survive the save.
    if (auto found = accounts.find(key); found != accounts.end() && found->is_object()) mine = *found;
    if (!parameters) {
        // Forgetting what is not stored succeeds without a write.
        if (!mine.contains(connector)) return {};
        mine.erase(std::string(connector));
    } else {
        mine[std::string(connector)] = std::move(*parameters);
    }
    // An account left with no connector loses its key. If it was the only one, the entry becomes
    // {"byAccount":{}}.
    if (mine.empty())
        accounts.erase(key);
    else
        accounts[key] = std::move(mine);

    auto store = platform::credentials();
    if (!store)
        return fail(keyring::unavailable_message({platform::CredentialFault::unavailable, "no credential store"}));
    // nlohmann's objects keep their keys in byte order, and dump() without indent is compact.
    const std::string text = json{{"byAccount", std::move(accounts)}}.dump(-1, ' ', false, json::error_handler_t::replace);
    auto written = store->write(kCredentialsAccount, text);
    if (written) return {};
    return fail(keyring::write_message(written.error()));
}

json saved_for_page(std::string_view connector) {
    json saved = saved_connectors(connector);
    if (!saved.is_object()) return saved.is_null() ? saved : json(nullptr);
    json kept = json::array();
    if (const SecretRule* rule = rule_of(connector)) {
        for (std::string_view secret : rule->secrets) {
            if (secret.empty()) continue;
            auto member = saved.find(secret);
            if (member == saved.end()) continue;
            // Only a text that is not empty is announced, but the member is erased whatever it
            // holds. For weezevent, a stored apiKey "k" and an empty password give savedSecrets
            // ["apiKey"], and neither member is left.
            if (member->is_string() && !member->get_ref<const std::string&>().empty()) kept.push_back(secret);
            saved.erase(member);
        }
    }
    saved["savedSecrets"] = std::move(kept);
    return saved;
}

void fill_saved_secrets(std::string_view connector, json& holder) {
    const SecretRule* rule = rule_of(connector);
    if (!rule || !holder.is_object()) return;
    bool wanted = false;
    // Null alone asks for the stored value: a typed text is kept and an absent member stays
    // absent. contains() comes first because operator[] would add the missing member to `holder`.
    for (std::string_view secret : rule->secrets)
        if (!secret.empty() && holder.contains(secret) && holder[std::string(secret)].is_null()) wanted = true;
    if (!wanted) return;
    const json saved = saved_connectors(connector);
    // One member that differs is enough to refuse. With host "db1" and user "app" stored without a
    // port, a holder with " db1", 3306 and "app" gets the password; with host "db2" it gets "".
    bool same_place = saved.is_object();
    for (std::string_view member : rule->boundTo) {
        if (member.empty() || !same_place) continue;
        same_place = place_value(*rule, member, holder) == place_value(*rule, member, saved);
    }
    for (std::string_view secret : rule->secrets) {
        if (secret.empty() || !holder.contains(secret) || !holder[std::string(secret)].is_null()) continue;
        json value = same_place && saved.contains(secret) && saved[std::string(secret)].is_string()
                         ? saved[std::string(secret)]
                         : json("");
        holder[std::string(secret)] = std::move(value);
    }
}

}  // namespace tolvix::connectors
