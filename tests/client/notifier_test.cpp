// notifier_test.cpp -- callback slots called by the host: order, ids, "erase" for dead slots, slots
// that throw or make remote calls, and the connection kept by live slots and closed after them.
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

std::string call(vorn_uint64 id) { return "{\"method\":\"call\",\"params\":" + std::to_string(id) + "}"; }
std::string erase(vorn_uint64 id) { return "{\"method\":\"erase\",\"params\":" + std::to_string(id) + "}"; }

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
  std::string now() {
    std::lock_guard<std::mutex> lock(mutex);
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

class NotifierTest : public ClientTest {
 protected:
  /// What the notifier thread writes before it runs a marker slot called now: everything it wrote
  /// for the calls that came before comes first.
  std::vector<std::string> written_by_the_notifier() {
    if (!marker_) {
      marker_ = boost::make_shared<Vorn::Slot<void()>>();
      Proxy::Client* writer = client.get();
      marker_->function = [writer] { writer->notify(marker()); };
      marker_id_ = client->add_slot(marker_);
    }
    peer.write(call(marker_id_));
    return read_to_marker();
  }

  void TearDown() override {
    marker_.reset();
    ClientTest::TearDown();
  }

  Slot marker_;
  vorn_uint64 marker_id_ = 0;
};

TEST_F(NotifierTest, SlotsRunInArrivalOrder) {
  client = connect();
  Journal journal;
  const Slot a = journal_slot(journal, 'a'), b = journal_slot(journal, 'b');
  const vorn_uint64 id_a = client->add_slot(a), id_b = client->add_slot(b);
  EXPECT_EQ(client->add_slot(a), id_a);  // the same slot twice keeps its id
  EXPECT_NE(id_a, id_b);
  std::string expected, burst;
  for (int i = 0; i < 500; ++i) {
    const bool first = (i * 7) % 3 != 0;
    expected += first ? 'a' : 'b';
    burst += call(first ? id_a : id_b);
  }
  peer.write(burst, 997);  // messages split across writes anywhere
  EXPECT_EQ(journal.wait_for(expected.size()), expected);
  EXPECT_TRUE(written_by_the_notifier().empty());  // no "erase" for a live slot
}

TEST_F(NotifierTest, EveryCallForAGoneSlotIsAnsweredWithOneErase) {
  client = connect();
  Journal journal;
  Slot slot = journal_slot(journal, 's');
  const vorn_uint64 id = client->add_slot(slot);
  slot.reset();
  peer.write(call(id) + call(id));
  peer.expect(erase(id) + erase(id));
  // Id 0 names no slot; it is an unknown id like any other and does not stop the delivery.
  peer.write(R"({"method":"call","params":0}{"method":"call","params":0.0})");
  peer.expect(R"({"method":"erase","params":0}{"method":"erase","params":0})");
  const Slot live = journal_slot(journal, 'l');
  peer.write(call(client->add_slot(live)));
  EXPECT_EQ(journal.wait_for(1), "l");
  EXPECT_TRUE(written_by_the_notifier().empty());
}

TEST_F(NotifierTest, AnIdIsNeverGivenToAnotherSlot) {
  client = connect();
  Journal journal;
  // Slots made and dropped one after the other often take the same address; each gets a new id,
  // and a call for a dropped slot's id reaches no later slot.
  std::vector<vorn_uint64> dropped;
  Slot current;
  for (int round = 0; round < 50; ++round) {
    current = journal_slot(journal, 'n');
    const vorn_uint64 id = client->add_slot(current);
    for (vorn_uint64 old : dropped) ASSERT_NE(id, old);
    dropped.push_back(id);
    current.reset();
  }
  current = journal_slot(journal, 'c');
  const vorn_uint64 live = client->add_slot(current);
  std::string calls;
  for (vorn_uint64 id : dropped) calls += call(id);
  peer.write(calls);
  std::vector<std::string> expected;
  for (vorn_uint64 id : dropped) expected.push_back(erase(id));
  EXPECT_EQ(written_by_the_notifier(), expected);
  EXPECT_EQ(journal.now(), "");
  peer.write(call(live));
  EXPECT_EQ(journal.wait_for(1), "c");
}

TEST_F(NotifierTest, SlotsCalledBeyondTheSignedRangeAndAsWholeDoubles) {
  client = connect();
  peer.write(R"({"method":"call","params":-5}{"method":"call","params":5.0}{"method":"call","params":1e19})");
  peer.expect(
      R"({"method":"erase","params":-5}{"method":"erase","params":5}{"method":"erase","params":-8446744073709551616})");
}

TEST_F(NotifierTest, AThrowingSlotIsReportedAndDeliveryGoesOn) {
  client = connect();
  Journal journal;
  const Slot empty = boost::make_shared<Vorn::Slot<void()>>();
  const Slot thrower = boost::make_shared<Vorn::Slot<void()>>();
  thrower->function = [] { throw std::runtime_error("slot failed"); };
  const Slot after = journal_slot(journal, 'x');
  std::string calls;
  for (const Slot& slot : {empty, thrower, after}) calls += call(client->add_slot(slot));
  peer.write(calls);
  EXPECT_EQ(journal.wait_for(1), "x");
  EXPECT_EQ(ErrorLog::instance().wait_for(2),
            (std::vector<std::string>{"call to empty boost::function", "slot failed"}));
}

TEST_F(NotifierTest, ASlotMakesRemoteCallsThroughTheSameClient) {
  client = connect();
  boost::shared_ptr<Remote::Orrery> orrery(new Proxy::OrreryProxy(client, 0));
  std::promise<std::string> seen;
  const Slot slot = boost::make_shared<Vorn::Slot<void()>>();
  slot->function = [&] { seen.set_value(orrery->version()); };
  // Registered before its request is written: a call arriving ahead of the reply already runs it.
  auto connected = std::async(std::launch::async, [&] { orrery->connect_begin(slot, 0); });
  const std::string id = std::to_string(client->add_slot(slot));  // the id the request carries
  EXPECT_EQ(peer.read_message(),
            "{\"id\":0,\"method\":\"Orrery.connect_begin\",\"params\":[0," + id + ",0]}");
  peer.write("{\"method\":\"call\",\"params\":" + id + "}");
  EXPECT_EQ(peer.read_message(), R"({"id":1,"method":"Orrery.version","params":[0]})");
  peer.write(R"({"id":1,"result":"5.0"}{"id":0,"result":null})");
  EXPECT_EQ(seen.get_future().get(), "5.0");
  connected.get();
}

TEST_F(NotifierTest, OnlyTheNotifierThreadDeliversCallbacks) {
  client = connect();
  std::promise<bool> inside;
  const Slot slot = boost::make_shared<Vorn::Slot<void()>>();
  slot->function = [&] { inside.set_value(client->delivers_callbacks_here()); };
  EXPECT_FALSE(client->delivers_callbacks_here());
  peer.write(call(client->add_slot(slot)));
  EXPECT_TRUE(inside.get_future().get());
}

TEST_F(NotifierTest, ALiveSlotKeepsTheConnectionUntilItGoes) {
  client = connect();
  Journal journal;
  boost::shared_ptr<Remote::Orrery> orrery(new Proxy::OrreryProxy(client, 0));
  boost::shared_ptr<Remote::Measurement> measurement(new Proxy::MeasurementProxy(client, 8));
  Slot slot = boost::make_shared<Vorn::Slot<void()>>();
  slot->function = [&] {
    orrery.reset();
    measurement.reset();  // the last proxies go inside the callback
    journal.add('d');
  };
  const vorn_uint64 id = client->add_slot(slot);
  client.reset();
  peer.write(call(id));
  peer.expect(R"({"method":"Measurement.delete","params":[8]})");
  EXPECT_EQ(journal.wait_for(1), "d");
  // No proxy is left, but the slot lives: the connection works on and the next call still runs.
  peer.write(call(id));
  EXPECT_EQ(journal.wait_for(2), "dd");
  EXPECT_EQ(vorn::test::thread_count(), baseline_ + 2);
  slot.reset();  // now nothing keeps it: it closes, and the client's threads end
  EXPECT_EQ(peer.read(1), "");
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
}

TEST_F(NotifierTest, TheEndOfTheConnectionReleasesWhatLiveSlotsKept) {
  client = connect();
  Journal journal;
  const Slot slot = journal_slot(journal, 's');
  const vorn_uint64 id = client->add_slot(slot);
  client.reset();
  peer.write(call(id));
  EXPECT_EQ(journal.wait_for(1), "s");
  peer.close();  // nothing can call the slot any more: the client goes although the slot lives
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
  EXPECT_EQ(ErrorLog::instance().wait_for(1), std::vector<std::string>{"End of file"});
}

}  // namespace
