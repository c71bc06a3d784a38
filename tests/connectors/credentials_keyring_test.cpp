// The connectors' remembered settings in a real gnome-keyring (run inside a private D-Bus session by its script).
#include <gtest/gtest.h>

#include "connectors/credentials.h"
#include "platform/credentials.h"

namespace tolvix::connectors {
namespace {

TEST(ConnectorsKeyring, SavedReadBackAndForgotten) {
    platform::set_credentials(nullptr);  // the Secret Service of this bus
    const nlohmann::json params = {{"host", "db"}, {"port", 3306}, {"database", "b"}, {"user", "u"},
                                   {"password", "mot de passe é"}, {"tls", true}};
    auto saved = save_credentials("mysql", params);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved_connectors("mysql"), params);
    EXPECT_EQ(saved_for_page("mysql")["savedSecrets"], nlohmann::json{"password"});
    ASSERT_TRUE(save_credentials("mysql", std::nullopt));
    EXPECT_EQ(saved_connectors("mysql"), nullptr);
    auto entry = platform::credentials()->read(kCredentialsAccount);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(**entry, R"({"byAccount":{}})");
}

}  // namespace
}  // namespace tolvix::connectors
