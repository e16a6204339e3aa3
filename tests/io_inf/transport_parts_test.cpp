/*
 * Checks small transport pieces one at a time, none of them needing a serial port: the hex and
 * seconds text helpers, the registry that hands an incoming packet to registered command objects,
 * and the watch that waits for an answer until a deadline. The registry tests use command
 * subclasses that count or record their handler calls. One of them blocks inside its handler, so
 * removal can be tried while a packet is being offered. The answer watch is driven by a DoneEvent,
 * set from a second thread at a chosen moment after a shared send time.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "io_inf/answer_watch.h"
#include "io_inf/command_registry.h"
#include "co_hci/hex_text.h"

namespace {

TEST(HexText, FormatsAsTheLogLinesShowThem) {
  // These four bytes show both formats. Compact gives lowercase pairs with no separator. Spaced
  // gives uppercase pairs, each followed by one space, the last pair included. An empty input
  // gives an empty string in both.
  const Bytes bytes{0x01, 0x0F, 0xF8, 0xA0};
  EXPECT_EQ(hex_compact(bytes), "010ff8a0");
  EXPECT_EQ(hex_spaced(bytes), "01 0F F8 A0 ");
  EXPECT_EQ(hex_compact({}), "");
  EXPECT_EQ(hex_spaced({}), "");
}

TEST(HexText, SecondsReadAsAPersonWritesThem) {
  // Whole values, 5 and 5.0 alike, come out with no decimal point. Fractions keep only the digits
  // they need, so 2.25 is neither padded nor rounded.
  const std::vector<std::pair<double, std::string>> cases{{5, "5"}, {5.0, "5"}, {0.5, "0.5"}, {2.25, "2.25"}, {0, "0"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(seconds_text(seconds), text) << seconds;
}

// The least command the registry accepts: packing returns nothing, and each offered packet only
// raises offered, which the tests read to see how often an object was reached.
class CountingCommand : public HciCommand {
 public:
  Bytes pack_cmd() const override { return {}; }
  void handle_response(const Bytes&) override { ++offered; }
  int offered = 0;
};

TEST(CommandRegistry, OffersEachPacketOnceToEachObjectInOrder) {
  CommandRegistry registry;
  std::vector<int> order;
  struct Recorder : CountingCommand {
    Recorder(std::vector<int>& order, int id) : order_(order), id_(id) {}
    void handle_response(const Bytes& packet) override {
      CountingCommand::handle_response(packet);
      order_.push_back(id_);
    }
    std::vector<int>& order_;
    int id_;
  };
  // Both recorders write their id into one shared vector, so its contents give the order of
  // delivery across objects as well as the count.
  Recorder first(order, 1), second(order, 2);
  registry.add(&first);
  registry.add(&second);
  registry.add(&first);  // already there: still offered once
  registry.offer({0x04});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  registry.remove(&first);
  registry.offer({0x04});
  EXPECT_EQ(first.offered, 1);
  EXPECT_EQ(second.offered, 2);
}

// Holds its handler until released, so removal can be tried while a packet is being offered.
class HeldCommand : public CountingCommand {
 public:
  // Sets entered as soon as the packet arrives, then blocks until release is set. A promise can be
  // set only once, so each object may be offered one packet.
  void handle_response(const Bytes& packet) override {
    CountingCommand::handle_response(packet);
    entered.set_value();
    released.wait();
  }
  std::promise<void> entered, release;
  // Declared after release, so release already exists when its future is taken here.
  std::shared_future<void> released = release.get_future().share();
};

TEST(CommandRegistry, RemovalWaitsOnlyForTheObjectsOwnHandler) {
  CommandRegistry registry;
  HeldCommand held;
  CountingCommand later;
  registry.add(&held);
  registry.add(&later);
  auto offering = std::async(std::launch::async, [&] { registry.offer({0x04}); });
  // From here the offering thread is inside held's handler. Later has not been reached yet,
  // because it was added after held.
  held.entered.get_future().wait();

  // Not in its handler: removed at once, and the packet under way no longer reaches it.
  registry.remove(&later);
  auto removing_held = std::async(std::launch::async, [&] { registry.remove(&held); });
  // Removing the object whose handler is running must block; 50 ms without finishing counts as
  // waiting.
  EXPECT_EQ(removing_held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.release.set_value();
  removing_held.get();
  offering.get();
  // Later was removed before its turn came, so the packet under way skipped it.
  EXPECT_EQ(later.offered, 0);
  EXPECT_EQ(registry.size(), 0u);
}

// Whether the caller watches or sleeps, an answer is seen whenever it comes before the deadline,
// and a missing one ends the wait at the deadline, not before.
TEST(AnswerWatch, SeesEveryAnswerBeforeTheDeadlineAndGivesUpAtIt) {
  using namespace std::chrono_literals;
  using Clock = AnswerWatch::Clock;
  struct Case {
    const char* what;
    Clock::duration answer_after;  // negative: never
    bool alone;
  };
  const Case cases[] = {
      {"answer already there", 0us, true},
      {"answer within the watch", 30us, true},
      {"answer after the watch, the caller asleep", 20ms, true},
      {"answer with others waiting", 5ms, false},
      {"no answer", -1us, true},
  };
  AnswerWatch watch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoneEvent done;
    const auto sent = Clock::now();
    const auto deadline = sent + 200ms;
    std::thread answerer;
    // A zero delay sets the event before await is called. A positive one sets it from a thread at
    // sent plus that delay. A negative one never sets it.
    if (c.answer_after == 0us) done.set();
    else if (c.answer_after > 0us)
      answerer = std::thread([&] {
        std::this_thread::sleep_until(sent + c.answer_after);
        done.set();
      });
    // One watch serves all five cases in turn.
    const bool answered = watch.await(done, sent, deadline, c.alone);
    const auto ended = Clock::now();
    if (answerer.joinable()) answerer.join();
    EXPECT_EQ(answered, c.answer_after >= 0us);
    if (!answered) {
      // A missed answer must not end the wait early: the call returns no sooner than 200 ms after
      // sent.
      EXPECT_GE(ended, deadline);
    }
  }
}

}  // namespace
