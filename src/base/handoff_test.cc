#include "base/handoff.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dovrel {
namespace {

// Everything pushed arrives once and in order, the last partial batch too,
// with the producer's outcome after it: batches of 3 through a queue of 2,
// so the producer waits for room again and again.
TEST(Handoff, DeliversEveryValueInOrderThenTheOutcome) {
  for (bool fails : {false, true}) {
    Handoff<int> handoff(3, 2);
    std::thread producer([&] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(handoff.Push(i));
      handoff.Close(fails ? Status(Fail("the input ended badly")) : Ok());
    });
    std::vector<int> got;
    for (std::vector<int> batch = handoff.Pop(); !batch.empty(); batch = handoff.Pop()) {
      EXPECT_LE(batch.size(), 3u);
      got.insert(got.end(), batch.begin(), batch.end());
    }
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
    Status outcome = handoff.outcome();
    EXPECT_EQ(outcome.has_value(), !fails);
    if (fails) {
      EXPECT_EQ(outcome.error().message(), "the input ended badly");
    }
  }
}

// A consumer that gives up releases a producer waiting for room, and every
// later push fails.
TEST(Handoff, AbandoningReleasesAWaitingProducer) {
  Handoff<int> handoff(1, 1);
  int accepted = 0;
  std::thread producer([&] {
    for (int i = 0; i < 100 && handoff.Push(i); ++i) ++accepted;
    handoff.Close(Ok());
  });
  EXPECT_EQ(handoff.Pop(), std::vector<int>{0});
  handoff.Abandon();
  producer.join();
  EXPECT_LT(accepted, 100);
  EXPECT_FALSE(handoff.Push(7));
}

}  // namespace
}  // namespace dovrel
