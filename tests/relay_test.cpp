// Lines handed to a thread of their own (driver/line_relay.h).
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "driver/line_relay.h"
#include "driver/run_options.h"

namespace gedframes {
namespace {

// Lines are sent from the test's thread through a LineRelay, and its callback stores or counts
// them on another thread. Both sides turn a line into one string of level, tag and value, so the
// two lists can be compared. The results are read only after finish().
std::string text_of(const Line& line) {
  std::string text = std::to_string(line.level);
  text.append("|").append(line.tag).append("|").append(line.value);
  return text;
}

TEST(LineRelay, HandsEveryLineOverInOrder) {
  std::vector<std::string> sent, taken;
  auto relay = LineRelay::start([&](const Line& line) { taken.push_back(text_of(line)); },
                                start_system_thread);
  ASSERT_TRUE(relay);
  const std::string long_value(3 * LineRelay::kBytes, 'x');
  for (int i = 0; i < 20000; ++i) {
    const std::string tag = std::to_string(i);
    const std::string value = i == 777 ? long_value : std::string(i % 89, 'v');
    const Line line{i % 4, tag, value};
    sent.push_back(text_of(line));
    relay->add(line);
    if (i % 1000 == 0) relay->flush();
  }
  relay->finish();
  EXPECT_EQ(taken, sent);
}

TEST(LineRelay, TellsThatTheTakingRanOutOfMemory) {
  int taken = 0;
  auto relay = LineRelay::start(
      [&](const Line&) {
        if (++taken == 5) throw std::bad_alloc();
      },
      start_system_thread);
  ASSERT_TRUE(relay);
  // More lines than the buffers hold: the sender does not wait for a
  // thread that no longer takes them.
  const std::string value(1000, 'v');
  for (int i = 0; i < 1000; ++i) relay->add({1, "NOTE", value});
  // The callback's exception surfaces here, on the sender's thread, and not in add().
  EXPECT_THROW(relay->finish(), std::bad_alloc);
  EXPECT_EQ(taken, 5);
}

TEST(LineRelay, IsNothingWithoutItsThread) {
  const StartThread cannot = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // A refused thread gives an empty result; the exception does not reach the caller.
  EXPECT_FALSE(LineRelay::start([](const Line&) {}, cannot));
}

}  // namespace
}  // namespace gedframes
