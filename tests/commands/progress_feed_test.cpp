// Progress as the page receives it: at most one event per task every 100 ms, always ending on
// the latest, and only the program's own words as text.

#include "commands/progress_feed.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

namespace qm {
namespace {

using Clock = ProgressCoalescer::Clock;
using std::chrono::milliseconds;

ProgressNote note(std::string task, std::string phase, std::int64_t done, std::int64_t total) {
  return {std::move(task), std::move(phase), done, total};
}

TEST(ProgressCoalescer, HoldsBackEventsWithinTheIntervalAndReleasesOnlyTheLatest) {
  ProgressCoalescer coalescer;
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(coalescer.next_due(), std::nullopt);

  coalescer.offer({"import", "reading", 1, 10});
  EXPECT_EQ(coalescer.release(t0), (std::vector{note("import", "reading", 1, 10)}));
  coalescer.offer({"import", "reading", 2, 10});
  coalescer.offer({"import", "writing", 5, 50});
  EXPECT_TRUE(coalescer.release(t0 + milliseconds(99)).empty());
  EXPECT_EQ(coalescer.next_due(), t0 + ProgressCoalescer::kInterval);
  // Another task keeps its own pace.
  coalescer.offer({"index", "catching_up", 0, 7});
  EXPECT_EQ(coalescer.release(t0 + milliseconds(99)),
            (std::vector{note("index", "catching_up", 0, 7)}));
  EXPECT_EQ(coalescer.release(t0 + milliseconds(100)),
            (std::vector{note("import", "writing", 5, 50)}));
  EXPECT_EQ(coalescer.next_due(), std::nullopt);
  EXPECT_TRUE(coalescer.release(t0 + milliseconds(500)).empty());
}

TEST(ProgressEventsJson, WritesNumbersAndPlainWordsOnly) {
  const std::string text = progress_events_json({
      note("import", "writing", 3, 9),
      note("import", "<img src=x onerror=alert(1)>", 1, 1),
      note("", "reading", 1, 1),
      note("index", "catching_up", 0, 0),
  });
  EXPECT_EQ(text, R"([{"task":"import","phase":"writing","done":3,"total":9},)"
                  R"({"task":"index","phase":"catching_up","done":0,"total":0}])");
  EXPECT_EQ(progress_events_json({}), "[]");
}

TEST(ProgressFeed, ReadersGetNumberedEventsAndHeldBackOnesWithoutANewPost) {
  ProgressFeed feed;
  const auto soon = [] { return Clock::now() + std::chrono::seconds(10); };
  feed.post({"import", "reading", 1, 3});
  feed.post({"import", "reading", 2, 3});  // held back: within the interval
  const auto first = feed.wait_after(0, soon());
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(first.events, (std::vector{note("import", "reading", 1, 3)}));
  // Nothing new is posted: the held-back event falls due by itself.
  const auto second = feed.wait_after(first.seq, soon());
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(second.events, (std::vector{note("import", "reading", 2, 3)}));
  // A reader that is behind gets everything it missed that is still kept.
  EXPECT_EQ(feed.wait_after(0, soon()).events.size(), 2u);
  // None after the latest: the deadline answers, with the latest number.
  const auto none = feed.wait_after(second.seq, Clock::now() + milliseconds(20));
  EXPECT_EQ(none.seq, 2u);
  EXPECT_TRUE(none.events.empty());
  // A reader counting past the feed (it knew an earlier process) gets everything kept.
  feed.post({"index", "rebuilding", 4, 4});
  const auto ahead = feed.wait_after(1000, soon());
  EXPECT_EQ(ahead.seq, 3u);
  ASSERT_EQ(ahead.events.size(), 3u);
  EXPECT_EQ(ahead.events.back(), note("index", "rebuilding", 4, 4));
}

TEST(ProgressFeed, StopAnswersAWaitingReaderAtOnce) {
  ProgressFeed feed;
  std::optional<ProgressFeed::Batch> got;
  std::thread reader([&] { got = feed.wait_after(0, Clock::now() + std::chrono::hours(1)); });
  feed.stop();
  reader.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->events.empty());
  EXPECT_TRUE(feed.wait_after(0, Clock::now() + std::chrono::hours(1)).events.empty());
}

}  // namespace
}  // namespace qm
