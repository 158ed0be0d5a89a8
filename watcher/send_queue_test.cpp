#include "watcher/send_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using Kind = SendQueue::Kind;

SendQueue::Text text(const std::string& s) {
  return std::make_shared<const std::string>(s);
}

// Everything the queue would send from now on, in order.
std::vector<std::string> drain(SendQueue& q) {
  std::vector<std::string> out;
  if (q.sending()) {
    out.push_back("(going out)");
    q.finish();
  }
  while (auto t = q.start_next()) {
    out.push_back(*t);
    q.finish();
  }
  return out;
}

TEST(SendQueue, ASlowClientHoldsOneWaitingSnapshotAndEveryReply) {
  SendQueue q(1000);
  q.push(text("u1"), Kind::snapshot);
  ASSERT_EQ(*q.start_next(), "u1");  // going out: never replaced
  q.push(text("u2"), Kind::snapshot);
  q.push(text("r1"), Kind::message);
  q.push(text("u3"), Kind::snapshot);
  q.push(text("r2"), Kind::message);
  q.push(text("u4"), Kind::snapshot);
  EXPECT_EQ(q.bytes(), 8u);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"(going out)", "r1", "r2", "u4"}));
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(SendQueue, ABacklogPastTheLimitIsRefusedButOneBigTextAlwaysFits) {
  SendQueue q(10);
  EXPECT_TRUE(q.push(text(std::string(50, 'x')), Kind::message));  // alone: fits
  EXPECT_FALSE(q.push(text("r"), Kind::message));                  // behind it: over the limit
  EXPECT_EQ(q.size(), 1u);
  q.clear();
  EXPECT_TRUE(q.push(text("123456"), Kind::message));
  EXPECT_TRUE(q.push(text("1234"), Kind::snapshot));
  // A newer snapshot replaces the waiting one, so it fits where an added reply does not.
  EXPECT_TRUE(q.push(text("abcd"), Kind::snapshot));
  EXPECT_FALSE(q.push(text("r"), Kind::message));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"123456", "abcd"}));
}

}  // namespace
}  // namespace ostrel
