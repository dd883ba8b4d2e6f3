#include "functions/support/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brovik {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A pause in force on one thread ends as soon as another thread cancels,
// long before its own length.
TEST(Cancel, AnotherThreadCutsThePauseShort) {
  CancelToken token;
  bool kept = true;
  Clock::duration took{};
  std::thread waiter([&] {
    CancelScope scope(token);
    auto start = Clock::now();
    kept = pauseUnlessCancelled(std::chrono::seconds(30));
    took = Clock::now() - start;
    EXPECT_TRUE(cancelRequested());
  });
  token.cancel();
  waiter.join();
  EXPECT_FALSE(kept);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// The token belongs to the thread that put it in force: another thread,
// and the same thread once the scope has ended, pause as before.
TEST(Cancel, OnlyTheThreadInTheScopeSeesTheToken) {
  CancelToken token;
  token.cancel();
  {
    CancelScope scope(token);
    EXPECT_TRUE(cancelRequested());
    EXPECT_FALSE(pauseUnlessCancelled(milliseconds(0)));
    std::thread other([] {
      EXPECT_FALSE(cancelRequested());
      EXPECT_TRUE(pauseUnlessCancelled(milliseconds(1)));
    });
    other.join();
    CancelToken inner;
    {
      CancelScope nested(inner);
      EXPECT_FALSE(cancelRequested());
    }
    EXPECT_TRUE(cancelRequested());
  }
  EXPECT_FALSE(cancelRequested());
  EXPECT_TRUE(pauseUnlessCancelled(milliseconds(1)));
}

// What a call registers is cut once when the token is set, and not at
// all once the call's scope has ended.
TEST(Cancel, RegisteredCutsRunOnceWithinTheScope) {
  CancelToken token;
  int cuts = 0;
  {
    CancelScope scope(token);
    whenCancelled([&] { cuts++; });
    std::thread other([&] { token.cancel(); });
    other.join();
    token.cancel();
  }
  EXPECT_EQ(cuts, 1);
  token.reset();
  {
    CancelScope scope(token);
    whenCancelled([&] { cuts++; });
  }
  token.cancel();
  EXPECT_EQ(cuts, 1);
  // With no token in force nothing is registered.
  whenCancelled([&] { cuts++; });
  EXPECT_EQ(cuts, 1);
}

// A token reset for the next call pauses in full again.
TEST(Cancel, ResetTokenPausesAgain) {
  CancelToken token;
  token.cancel();
  token.reset();
  CancelScope scope(token);
  auto start = Clock::now();
  EXPECT_TRUE(pauseUnlessCancelled(milliseconds(20)));
  EXPECT_GE(Clock::now() - start, milliseconds(20));
}

}  // namespace
}  // namespace brovik
