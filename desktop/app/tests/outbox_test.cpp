// The outbox and the connection task's signals: one reader at a time, handed on in order, a
// reader told when a message arrives, messages kept per sign-in; latest values and watchers.
#include "mendly/app/core/connection/outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "mendly/app/core/connection/latest_value.h"
#include "wait_until.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;

ClientMessage user_message(std::string text) {
  return ClientMessage{ClientMessage::UserMessage{.problem_id = "p", .text = std::move(text)}};
}

// Empties the queue without waiting, since try_receive returns nothing once no message is left.
// std::get throws if a message is of another kind than UserMessage.
std::vector<std::string> drain(OutboxReceiver& receiver) {
  std::vector<std::string> texts;
  while (auto message = receiver.try_receive()) {
    texts.push_back(std::get<ClientMessage::UserMessage>(message->value).text);
  }
  return texts;
}

TEST(Outbox, OneReaderAtATimeAndTheNextInLineGetsItWhenItIsReleased) {
  Outbox outbox;
  // The permit lasts as long as the OutboxReceiver object, so destroying the object is what
  // releases it.
  auto first = outbox.try_take_receiver();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(outbox.try_take_receiver().has_value());

  std::vector<int> granted;
  std::optional<OutboxReceiver> second;
  // Keeps the receiver beyond the callback by moving it into `second`; otherwise the permit would
  // pass on as soon as the callback returned.
  outbox.take_receiver([&](OutboxReceiver r) {
    granted.push_back(2);
    second.emplace(std::move(r));
  });
  outbox.take_receiver([&](OutboxReceiver) { granted.push_back(3); });
  EXPECT_TRUE(granted.empty());

  // The release calls the next waiter before reset returns, so the result can be checked without
  // waiting.
  first.reset();
  EXPECT_THAT(granted, ElementsAre(2));
  second.reset();
  // The third waiter let its receiver go at once: the permit is free again.
  EXPECT_THAT(granted, ElementsAre(2, 3));
  EXPECT_TRUE(outbox.try_take_receiver().has_value());
}

TEST(Outbox, MessagesWaitInOrderAndTheReaderIsToldWhenOneArrives) {
  Outbox outbox;
  outbox.send(user_message("a"), outbox.sign_in());
  auto receiver = outbox.try_take_receiver();
  ASSERT_TRUE(receiver.has_value());
  int told = 0;
  // With "a" already queued, the callback runs inside on_ready itself.
  receiver->on_ready([&] { ++told; });
  EXPECT_EQ(told, 1) << "a message waits already";
  EXPECT_THAT(drain(*receiver), ElementsAre("a"));

  // A callback is used up by one call, so the reader has to register again after draining. Two
  // messages then raise `told` only from 1 to 2.
  receiver->on_ready([&] { ++told; });
  std::thread sender([&] {
    outbox.send(user_message("b"), outbox.sign_in());
    outbox.send(user_message("c"), outbox.sign_in());
  });
  // The callback runs on the sender's thread; join makes its write to the plain int visible here.
  sender.join();
  EXPECT_EQ(told, 2) << "told once, for the first message";
  EXPECT_THAT(drain(*receiver), ElementsAre("b", "c"));
}

TEST(Outbox, WhatAnEndedSignInQueuedNeverGoesOut) {
  Outbox outbox;
  const std::uint64_t old_sign_in = outbox.sign_in();
  outbox.send(user_message("queued"), old_sign_in);
  // Drops what is queued and returns the number of the next sign-in. A message sent later with the
  // old number is dropped on arrival, so "late" does not reach the reader.
  const std::uint64_t next = outbox.end_sign_in();
  EXPECT_NE(next, old_sign_in);
  EXPECT_EQ(outbox.queued(), 0u);
  outbox.send(user_message("late"), old_sign_in);
  outbox.send(user_message("new"), next);
  auto receiver = outbox.try_take_receiver();
  ASSERT_TRUE(receiver.has_value());
  EXPECT_THAT(drain(*receiver), ElementsAre("new"));
}

TEST(LatestValueSignal, WatchersSeeEveryChangeUntilTheirWatchGoes) {
  LatestValue<std::uint32_t> wake(0);
  std::atomic<int> seen{0};
  {
    // The watch lasts as long as this object; leaving the block ends the callbacks, though the
    // value can still change.
    auto watch = wake.watch([&] { ++seen; });
    wake.modify([](std::uint32_t& v) { ++v; });
    std::thread other([&] { wake.set(7); });
    other.join();
    EXPECT_EQ(seen, 2);
  }
  wake.set(8);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(wake.get(), 8u);
  // Changes are counted with or without a watcher: the modify, set(7) and set(8).
  EXPECT_EQ(wake.changes(), 3u);

  // The counter wraps as an unsigned 32-bit number does.
  wake.set(0xffffffffu);
  wake.modify([](std::uint32_t& v) { ++v; });
  EXPECT_EQ(wake.get(), 0u);
}

}  // namespace
}  // namespace mendly::app::core::testing
