#include "store/token.h"

#include <gtest/gtest.h>

#include <set>

TEST(NewToken, TwentyOneCharactersOfTheAlphabetStartingWithD) {
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 2000; ++i) {
        std::string t = tolvix::store::new_token();
        ASSERT_EQ(t.size(), 21u) << t;
        ASSERT_EQ(t[0], 'd') << t;
        for (char c : t.substr(1)) {
            ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << t;
            used.insert(c);
        }
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(used.size(), 36u);  // 40,000 draws reach every character unless the mapping is broken
}
