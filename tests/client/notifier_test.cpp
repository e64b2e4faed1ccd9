// notifier_test.cpp -- callback slots called by the host: order, "erase" for dead slots, slots that
// throw or make remote calls, and the client destroyed while or by a slot.
#include <atomic>
#include <boost/make_shared.hpp>

#include "client/ProxyAdapter.h"
#include "client_fixture.h"
#include "vorn_test.h"

namespace {

using namespace std::chrono_literals;
using vorn::test::ClientTest;
using vorn::test::ErrorLog;

typedef Vorn::Slot<void()>::Shared Slot;

std::string id_of(const Slot& slot) { return std::to_string(reinterpret_cast<std::uintptr_t>(slot.get())); }

std::string call(const Slot& slot) { return "{\"method\":\"call\",\"params\":" + id_of(slot) + "}"; }

/// Records the order in which slots run.
struct Journal {
  void add(char entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries += entry;
    changed.notify_all();
  }
  std::string wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, limit, [&] { return entries.size() >= count; });
    return entries;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::string entries;
};

Slot journal_slot(Journal& journal, char entry) {
  Slot slot = boost::make_shared<Vorn::Slot<void()>>();
  slot->function = [&journal, entry] { journal.add(entry); };
  return slot;
}

TEST_F(ClientTest, SlotsRunInArrivalOrder) {
  client = connect();
  Journal journal;
  const Slot a = journal_slot(journal, 'a'), b = journal_slot(journal, 'b');
  client->add_slot(a);
  client->add_slot(b);
  client->add_slot(a);  // the same slot twice keeps one entry
  std::string expected, burst;
  for (int i = 0; i < 500; ++i) {
    const bool first = (i * 7) % 3 != 0;
    expected += first ? 'a' : 'b';
    burst += call(first ? a : b);
  }
  peer.write(burst, 997);  // messages split across writes anywhere
  EXPECT_EQ(journal.wait_for(expected.size()), expected);
  EXPECT_TRUE(peer.silent());
}

TEST_F(ClientTest, EveryCallForAGoneSlotIsAnsweredWithOneErase) {
  client = connect();
  Journal journal;
  Slot slot = journal_slot(journal, 's');
  client->add_slot(slot);
  const std::string id = id_of(slot), message = call(slot);
  slot.reset();
  peer.write(message + message);
  peer.expect("{\"method\":\"erase\",\"params\":" + id + "}{\"method\":\"erase\",\"params\":" + id + "}");
  // Id 0 names no slot; it is an unknown id like any other and does not stop the delivery.
  peer.write(R"({"method":"call","params":0}{"method":"call","params":0.0})");
  peer.expect(R"({"method":"erase","params":0}{"method":"erase","params":0})");
  const Slot live = journal_slot(journal, 'l');
  client->add_slot(live);
  peer.write(call(live));
  EXPECT_EQ(journal.wait_for(1), "l");
  EXPECT_TRUE(peer.silent());
}

TEST_F(ClientTest, SlotsCalledBeyondTheSignedRangeAndAsWholeDoubles) {
  client = connect();
  peer.write(R"({"method":"call","params":-5}{"method":"call","params":5.0}{"method":"call","params":1e19})");
  peer.expect(
      R"({"method":"erase","params":-5}{"method":"erase","params":5}{"method":"erase","params":-8446744073709551616})");
}

TEST_F(ClientTest, AThrowingSlotIsReportedAndDeliveryGoesOn) {
  client = connect();
  Journal journal;
  const Slot empty = boost::make_shared<Vorn::Slot<void()>>();
  const Slot thrower = boost::make_shared<Vorn::Slot<void()>>();
  thrower->function = [] { throw std::runtime_error("slot failed"); };
  const Slot after = journal_slot(journal, 'x');
  for (const Slot& slot : {empty, thrower, after}) client->add_slot(slot);
  peer.write(call(empty) + call(thrower) + call(after));
  EXPECT_EQ(journal.wait_for(1), "x");
  EXPECT_EQ(ErrorLog::instance().wait_for(2),
            (std::vector<std::string>{"call to empty boost::function", "slot failed"}));
}

TEST_F(ClientTest, ASlotMakesRemoteCallsThroughTheSameClient) {
  client = connect();
  boost::shared_ptr<Remote::Orrery> orrery(new Proxy::OrreryProxy(client, 0));
  std::promise<std::string> seen;
  const Slot slot = boost::make_shared<Vorn::Slot<void()>>();
  slot->function = [&] { seen.set_value(orrery->version()); };
  // Registered before its request is written: a call arriving ahead of the reply already runs it.
  auto connected = std::async(std::launch::async, [&] { orrery->connect_begin(slot, 0); });
  EXPECT_EQ(peer.read_message(),
            "{\"id\":0,\"method\":\"Orrery.connect_begin\",\"params\":[0," + id_of(slot) + ",0]}");
  peer.write(call(slot));
  EXPECT_EQ(peer.read_message(), R"({"id":1,"method":"Orrery.version","params":[0]})");
  peer.write(R"({"id":1,"result":"5.0"}{"id":0,"result":null})");
  EXPECT_EQ(seen.get_future().get(), "5.0");
  connected.get();
}

TEST_F(ClientTest, DestroyingTheClientWaitsForTheRunningSlotAndDropsQueuedCalls) {
  client = connect();
  Journal journal;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  const Slot blocking = boost::make_shared<Vorn::Slot<void()>>();
  blocking->function = [&] {
    entered.set_value();
    released.wait();
  };
  const Slot queued = journal_slot(journal, 'q');
  client->add_slot(blocking);
  client->add_slot(queued);
  peer.write(call(blocking) + call(queued));
  entered.get_future().wait();
  peer.close();  // the read ends: then only this test holds the client
  while (client.use_count() > 1) std::this_thread::sleep_for(1ms);
  auto destroyed = std::async(std::launch::async, [&] { client.reset(); });
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);  // waits for the slot
  release.set_value();
  destroyed.get();
  EXPECT_EQ(journal.wait_for(1, 100ms), "");
  EXPECT_EQ(ErrorLog::instance().wait_for(1), std::vector<std::string>{"End of file"});  // still reported
}

TEST_F(ClientTest, ASlotDropsTheLastReferenceToTheClient) {
  client = connect();
  Journal journal;
  boost::shared_ptr<Remote::Orrery> orrery(new Proxy::OrreryProxy(client, 0));
  boost::shared_ptr<Remote::Measurement> measurement(new Proxy::MeasurementProxy(client, 8));
  std::promise<void> proceed;
  std::shared_future<void> go = proceed.get_future().share();
  const Slot last = boost::make_shared<Vorn::Slot<void()>>();
  last->function = [&] {
    go.wait();
    orrery.reset();
    measurement.reset();  // the last proxy: the client is destroyed here, on the notifier thread
    journal.add('d');
  };
  const Slot queued = journal_slot(journal, 'q');
  client->add_slot(last);
  client->add_slot(queued);
  client.reset();
  peer.write(call(last) + call(queued));
  peer.close();  // the read ends after the two calls: only the proxies hold the client now
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_ + 1));  // the notifier thread, in the slot
  proceed.set_value();
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
  EXPECT_EQ(journal.wait_for(2, 100ms), "d");  // the queued call was dropped with the client
}

}  // namespace
