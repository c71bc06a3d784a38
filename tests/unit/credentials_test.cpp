/*
 * Checks the size rule for stored credentials and the in-memory store that applies it. Sizes are
 * counted in UTF-16 code units of UTF-8 text, and malformed text has no size. The store test runs
 * as one sequence on one store, so each expectation depends on the writes and removals before it.
 */
#include <gtest/gtest.h>

#include "platform/credentials.h"

namespace tolvix {
namespace {

TEST(CredentialText, Utf16Length) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> units;
    };
    // The three refused texts are a lead byte without its continuation, an overlong form of NUL,
    // and a surrogate encoded as UTF-8.
    for (auto c : std::initializer_list<Case>{{"", 0},
                                              {"abc", 3},
                                              {"é€", 2},
                                              {"\xF0\x9F\x98\x80", 2},  // outside the BMP: a surrogate pair
                                              {"\xC3", std::nullopt},
                                              {"\xC0\x80", std::nullopt},
                                              {"\xED\xA0\x80", std::nullopt}}) {
        EXPECT_EQ(platform::utf16_units(c.text), c.units) << c.text;
    }
}

TEST(MemoryCredentials, WriteReadDeleteAndLimit) {
    platform::MemoryCredentialStore store;
    // A missing entry is a successful read holding no value, not an error.
    EXPECT_EQ(store.read("session").value(), std::nullopt);
    ASSERT_TRUE(store.write("session", "jeton"));
    ASSERT_TRUE(store.write("session", "jeton 2"));
    EXPECT_EQ(store.read("session").value(), "jeton 2");
    // 640 characters outside the BMP are 1,280 code units: the limit exactly.
    std::string emoji;
    for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_TRUE(store.write("connectors", emoji));
    auto refused = store.write("connectors", emoji + "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, platform::CredentialFault::too_large);
    EXPECT_EQ(store.read("connectors").value(), emoji);  // the old entry stays
    EXPECT_TRUE(store.remove("session"));
    // Removing an entry that is already gone still succeeds.
    EXPECT_TRUE(store.remove("session"));
    EXPECT_EQ(store.read("session").value(), std::nullopt);
}

}  // namespace
}  // namespace tolvix
