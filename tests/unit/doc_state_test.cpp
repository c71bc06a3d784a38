/*
 * Checks the lock around the shared campaign. Copies of a state are handles to the same campaign
 * and the same lock, and lock gives either a guard or an error. A guard destroyed by an exception
 * thrown while it was held breaks the lock for all handles.
 */
#include "store/doc_state.h"

#include <gtest/gtest.h>

using tolvix::store::CampaignDoc;
using tolvix::store::DocState;

TEST(DocState, StartsEmptyAndCopiesShareTheCampaign) {
    DocState state;
    DocState copy = state;
    {
        // The inner block releases this guard before the other handle asks for the same lock.
        auto guard = state.lock();
        ASSERT_TRUE(guard);
        EXPECT_FALSE((*guard)->has_value());
        **guard = CampaignDoc{};
    }
    auto other = copy.lock();
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)->has_value());
}

TEST(DocState, AHolderThatThrowsBreaksTheLockForEveryHandle) {
    DocState state;
    DocState worker = state;
    try {
        auto guard = worker.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("half-done change");
    } catch (const std::runtime_error&) {
    }
    auto again = state.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Le document est inaccessible, relancez l'application.");
}

TEST(DocState, LockingDuringAnotherUnwindDoesNotBreakIt) {
    // A guard taken and released inside a destructor that runs while an exception unwinds is not the
    // holder that failed.
    DocState state;
    // Here the lock is taken once unwinding has already begun, so merely asking whether an
    // exception is in flight would wrongly blame this guard.
    struct Cleanup {
        DocState& s;
        ~Cleanup() { (void)s.lock(); }
    };
    try {
        Cleanup c{state};
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(state.lock());
}
