/*
 * Draws many tokens and checks their shape: 21 characters, a fixed leading d, then lowercase
 * letters and digits. Single draws must not repeat, and the bulk form must also come out sorted.
 */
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

TEST(SortedTokens, DistinctAscendingAndDrawnLikeTheOthers) {
    const auto tokens = tolvix::store::sorted_tokens(50'000);
    ASSERT_EQ(tokens.size(), 50'000u);
    std::set<char> firsts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string t(tokens[i].begin(), tokens[i].end());
        ASSERT_EQ(t[0], 'd') << t;
        for (char c : t.substr(1)) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << t;
        // Strictly less than the next proves both the order and the absence of duplicates.
        if (i > 0) { ASSERT_LT(tokens[i - 1], tokens[i]) << i; }
        // The character after the fixed d is the first one drawn; 50,000 tokens give about 1,389
        // for each of the 36 characters.
        firsts.insert(t[1]);
    }
    EXPECT_EQ(firsts.size(), 36u);
}
