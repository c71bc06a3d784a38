// Runs against a real Secret Service: tests/keyring/run_keyring_tests.sh starts a private D-Bus session
// and gnome-keyring, and picks the scenario with the gtest filter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

#include "core/keyring/keyring.h"
#include "platform/credentials.h"

namespace tolvix {
namespace {

// The steps build on each other: each read checks what the writes and removals before it left in
// the same store.
TEST(Keyring, UnlockedWriteReadDelete) {
    auto store = platform::make_secret_service_store();
    // This clears what an earlier run may have left, and requires that removing an entry that may
    // not exist counts as a success.
    ASSERT_TRUE(store->remove("proxy_password"));
    EXPECT_EQ(store->read("proxy_password").value(), std::nullopt);
    auto written = store->write("proxy_password", "mot de passe é€");
    ASSERT_TRUE(written) << written.error().detail;
    ASSERT_TRUE(store->write("proxy_password", "remplacé"));
    EXPECT_EQ(store->read("proxy_password").value(), "remplacé");
    // The largest accepted secret is 1280 bytes. One byte more is refused as too_large, and the
    // read below shows that the refused write left the earlier value in place.
    ASSERT_TRUE(store->write("session", std::string(1280, 's')));
    auto refused = store->write("session", std::string(1281, 's'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, platform::CredentialFault::too_large);
    EXPECT_EQ(store->read("session").value(), std::string(1280, 's'));
    // Other accounts and services are separate entries.
    EXPECT_EQ(store->read("connectors").value(), std::nullopt);
    ASSERT_TRUE(store->remove("proxy_password"));
    EXPECT_EQ(store->read("proxy_password").value(), std::nullopt);
    EXPECT_EQ(store->read("session").value(), std::string(1280, 's'));
}

// The entry is written while the collection is still open, so the failures that follow come from
// the lock and not from a missing entry.
TEST(Keyring, LockedCollectionIsUnavailable) {
    auto store = platform::make_secret_service_store();
    ASSERT_TRUE(store->write("session", "avant"));
    GError* error = nullptr;
    // The collections must be loaded with the service, or the list asked for next would not be
    // there to lock.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    // The call returns how many objects were locked; with none locked, the checks below would
    // prove nothing.
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    // Both calls run while the list is built, before the first check. A locked keyring must be
    // reported as unavailable for changes as well as for the read below.
    for (auto result : {store->write("session", "après"), store->remove("session")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().fault, platform::CredentialFault::unavailable) << result.error().detail;
        EXPECT_THAT(keyring::unavailable_message(result.error()), ::testing::StartsWith("Trousseau indisponible : "));
    }
    auto read = store->read("session");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, platform::CredentialFault::unavailable) << read.error().detail;
}

// Making the store succeeds even without a service; the failure shows up at the first operation,
// with a detail that the user's message repeats.
TEST(Keyring, NoSecretServiceOnTheBus) {
    auto store = platform::make_secret_service_store();
    auto read = store->read("session");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, platform::CredentialFault::unavailable) << read.error().detail;
    EXPECT_FALSE(read.error().detail.empty());
    EXPECT_EQ(keyring::unavailable_message(read.error()), "Trousseau indisponible : " + read.error().detail);
    EXPECT_FALSE(store->write("session", "x"));
}

}  // namespace
}  // namespace tolvix
