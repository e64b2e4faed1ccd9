// client_test.cpp -- the client connection against a scripted peer: request bytes, reply matching,
// time-outs, malformed input, connection failures and the lifetime of the client's threads.
#include <pthread.h>

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <future>
#include <regex>

#include "client_fixture.h"
#include "vorn_test.h"

namespace {

using namespace std::chrono_literals;
using vorn::test::ClientTest;
using vorn::test::ErrorLog;
using vorn::test::FakePeer;
using vorn::test::request;

/// `text` with every '#' replaced by `id`.
std::string with_id(std::string text, int id) {
  for (std::size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, std::to_string(id));
  return text;
}

TEST_F(ClientTest, WritesRequestsWithCountedIdsAndMembersInKeyOrder) {
  client = connect();
  auto version = call_async<std::string>(request("Orrery.version"));
  peer.expect(R"({"id":0,"method":"Orrery.version","params":[0]})");
  peer.write(R"({"id":0,"result":"2.1"})");
  EXPECT_EQ(version.get(), "2.1");

  auto renamed =
      call_async<void>(request("Stack.set_name", {Json::Value(7), Json::Value("a\"b"), Json::Value(2.5)}));
  peer.expect(R"({"id":1,"method":"Stack.set_name","params":[7,"a\"b",2.5]})");
  peer.write(R"({"id":1,"result":null})");
  renamed.get();
  EXPECT_TRUE(peer.silent());  // nothing between or after the messages
}

TEST_F(ClientTest, ReadsRepliesSplitIntoSingleBytesAndCoalesced) {
  client = connect();
  auto split = call_async<int>(request("Stack.type"));
  peer.read_message();
  peer.write(R"(  {"id":0,"result":12})", 1);
  EXPECT_EQ(split.get(), 12);

  // A reply and a call notification in one write: both are handled, the call for a slot that
  // was never registered is answered with "erase".
  auto coalesced = call_async<int>(request("Stack.type"));
  peer.read_message();
  peer.write(R"({"id":1,"result":13}{"method":"call","params":99})");
  EXPECT_EQ(coalesced.get(), 13);
  peer.expect(R"({"method":"erase","params":99})");

  // Two replies in one write for two callers.
  auto first = call_async<int>(request("Stack.type"));
  auto second = call_async<int>(request("Stack.type"));
  peer.read_message();
  peer.read_message();
  peer.write(R"({"id":2,"result":20}{"id":3,"result":30})");
  EXPECT_EQ(first.get() + second.get(), 50);
  EXPECT_TRUE(ErrorLog::instance().wait_for(0).empty());
}

TEST_F(ClientTest, ReadsReplyLargerThanTheReadBuffer) {
  client = connect();
  const std::string large(100000, 'x');
  auto name = call_async<std::string>(request("Stack.name"));
  peer.read_message();
  peer.write(R"({"id":0,"result":")" + large + "\"}", 30000);
  EXPECT_EQ(name.get(), large);
}

TEST_F(ClientTest, OutOfOrderRepliesReachTheirOwnCallers) {
  client = connect();
  auto a = call_async<std::string>(request("Stack.name", {Json::Value(1)}));
  auto b = call_async<std::string>(request("Stack.name", {Json::Value(2)}));
  const std::regex form(R"(\{"id":(\d+),"method":"Stack.name","params":\[(\d)\]\})");
  std::smatch first, second;
  const std::string one = peer.read_message(), two = peer.read_message();
  ASSERT_TRUE(std::regex_match(one, first, form)) << one;
  ASSERT_TRUE(std::regex_match(two, second, form)) << two;
  // Answer the second request first; each result names the key its caller sent.
  peer.write("{\"id\":" + second[1].str() + ",\"result\":\"key" + second[2].str() + "\"}");
  peer.write("{\"id\":" + first[1].str() + ",\"result\":\"key" + first[2].str() + "\"}");
  EXPECT_EQ(a.get(), "key1");
  EXPECT_EQ(b.get(), "key2");
}

TEST_F(ClientTest, TimesOutAndDropsTheLateReply) {
  client = connect(200ms);
  auto lost = call_async<int>(request("Stack.type"));
  peer.read_message();
  EXPECT_THROW_MSG(lost.get(), std::runtime_error, "Timed out waiting for reply");

  peer.write(R"({"id":0,"result":1})");  // too late: reaches nobody
  auto next = call_async<int>(request("Stack.type"));
  peer.expect(R"({"id":1,"method":"Stack.type","params":[0]})");
  peer.write(R"({"id":1,"result":2})");
  EXPECT_EQ(next.get(), 2);
}

TEST_F(ClientTest, AnotherReplyRestartsTheWait) {
  client = connect(500ms);
  auto lost = call_async<int>(request("Stack.type"));
  peer.read_message();
  EXPECT_THROW(lost.get(), std::runtime_error);
  auto waiting = call_async<int>(request("Stack.type"));
  peer.read_message();
  // A reply for another id after 300 ms starts a new full wait: the answer at 600 ms still counts.
  std::this_thread::sleep_for(300ms);
  peer.write(R"({"id":0,"result":1})");
  std::this_thread::sleep_for(300ms);
  peer.write(R"({"id":1,"result":2})");
  EXPECT_EQ(waiting.get(), 2);
}

TEST_F(ClientTest, ErrorAndInvalidReplies) {
  struct Case {
    const char* reply;  // '#' stands for the request's id
    const char* error;  // what the call throws; null when it returns
    int result;
  };
  const Case cases[] = {
      {R"({"id":#,"result":5})", nullptr, 5},
      {R"({"error":"Unknown key","id":#,"result":5})", "Unknown key", 0},
      {R"({"error":"","id":#,"result":6})", nullptr, 6},
      {R"({"error":7,"id":#,"result":8})", nullptr, 8},
      {R"({"error":"","id":#})", R"(Invalid reply: {"error":"","id":#})", 0},
      {R"({"id":#})", R"(Invalid reply: {"id":#})", 0},
      {R"({"id":#,"other":true})", R"(Invalid reply: {"id":#,"other":true})", 0},
      {R"({"id":#.0,"result":5})", R"(Invalid reply: {"id":#.0,"result":5})", 0},
      {R"({"id":"#","result":5})", R"(Invalid reply: {"id":"#","result":5})", 0},
      {R"({"id":null,"result":5})", R"(Invalid reply: {"id":null,"result":5})", 0},
      {R"({"id":#,"result":"5"})", "bad cast", 0},
      {R"({"id":#,"result":5.5})", "bad cast", 0},
  };
  client = connect();
  int id = 0;
  for (const Case& c : cases) {
    auto reply = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.write(with_id(c.reply, id));
    try {
      const int result = reply.get();
      EXPECT_EQ(c.error, nullptr) << c.reply;
      EXPECT_EQ(result, c.result) << c.reply;
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << c.reply << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), with_id(c.error, id));
    }
    ++id;
  }
}

TEST_F(ClientTest, RepliesWithoutAnIntegerIdGoOnlyToCallersWaitingWhenTheyCome) {
  // Replies without an integer "id" beyond the callers waiting for them, then an ordinary call:
  // none of the left-over replies may answer the later request.
  const char* const extras[] = {R"({"id":0.0,"result":1}{"id":"x","result":2})",
                                R"({"id":null,"result":1}{"id":[],"result":2}{"id":{},"result":3})"};
  client = connect();
  int id = 0;
  for (const char* extra : extras) {
    auto first = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.write(extra);
    EXPECT_THROW_MSG(
        first.get(), std::runtime_error,
        std::string("Invalid reply: ") + std::string(extra).substr(0, std::string(extra).find('}') + 1));
    ++id;
    std::this_thread::sleep_for(50ms);  // the rest of the replies are read with no caller waiting
    auto later = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.write(with_id(R"({"id":#,"result":9})", id));
    EXPECT_EQ(later.get(), 9) << extra;
    ++id;
  }
}

TEST_F(ClientTest, MalformedInputStopsTheReaderAndTheProcessLives) {
  struct Case {
    std::string input;
    const char* report;
  };
  const Case cases[] = {
      {"garbage", "Unexpected 'g' character in object value"},
      {R"({"id":0,"result":"\u0041"})", R"(Unexpected '\u' string in string value)"},
      {R"({"id":0,"result":NaN})", "Unexpected 'N' character in value value"},
      {R"({"id":9223372036854775808,"result":1})", "Unexpected '9223372036854775808' string in number value"},
      {R"({"id":0,"result":)" + std::string(100000, '['),
       "Unexpected '[' character in too deeply nested value"},
  };
  for (const Case& c : cases) {
    ErrorLog::instance().clear();
    client = connect(200ms);
    auto reply = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.write(c.input);
    EXPECT_THROW_MSG(reply.get(), std::runtime_error, "Timed out waiting for reply");
    EXPECT_EQ(ErrorLog::instance().wait_for(1), std::vector<std::string>{c.report});
    // Nothing is read any more: a well-formed reply to the next call goes unseen.
    auto next = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.write(R"({"id":1,"result":1})");
    EXPECT_THROW(next.get(), std::runtime_error);
    client.reset();
    peer.close();
    EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
  }
}

TEST_F(ClientTest, ResolveAndConnectFailuresLeaveNoThread) {
  Proxy::Client::Settings settings;
  try {
    Proxy::Client::create("no-such-host.invalid", &ErrorLog::record, settings);
    ADD_FAILURE() << "resolved a host that does not exist";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("resolve: ", 0), 0u) << e.what();
  }
  settings.service = FakePeer().service();  // the listener is gone again: nothing listens there
  EXPECT_THROW_MSG(Proxy::Client::create("127.0.0.1", &ErrorLog::record, settings),
                   boost::system::system_error, "connect: Connection refused");
  EXPECT_EQ(vorn::test::thread_count(), baseline_);
}

TEST_F(ClientTest, PeerClosingIsReportedOnceAndWritesFailWithoutSignal) {
  for (bool reset : {false, true}) {
    ErrorLog::instance().clear();
    client = connect(100ms);
    if (reset)
      peer.reset();
    else
      peer.close();
    const std::vector<std::string> reports = ErrorLog::instance().wait_for(1);
    EXPECT_EQ(reports, std::vector<std::string>{reset ? "Connection reset by peer" : "End of file"});
    // Requests can still be written for a while, but no reply is read; then writes fail, and no
    // SIGPIPE ends the process.
    bool write_failed = false;
    for (int attempt = 0; attempt < 5 && !write_failed; ++attempt) {
      Json::Map message = request("Stack.type");
      try {
        client->call<int>(message);
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("write: ", 0), 0u) << e.what();
        write_failed = true;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Timed out waiting for reply");
      }
    }
    EXPECT_TRUE(write_failed);
    client->notify(request("Measurement.delete", {Json::Value(3)}));  // reported, not thrown
    EXPECT_EQ(ErrorLog::instance().wait_for(2).size(), 2u);
    client.reset();
    EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
  }
}

std::mutex g_gate;

void report_behind_gate(const std::string& message) {
  std::lock_guard<std::mutex> wait_for_gate(g_gate);
  ErrorLog::record(message);
}

TEST_F(ClientTest, ErrorCallbackWaitingForTheCallerDoesNotDelayItsReply) {
  client = connect(2000ms, &report_behind_gate);
  // The caller holds the gate while it waits; the report of the invalid notification waits for
  // the gate. Were the report made on the receive thread, the reply behind it would never be read.
  auto reply = std::async(std::launch::async, [this] {
    std::lock_guard<std::mutex> hold(g_gate);
    Json::Map message = request("Stack.type");
    return client->call<int>(message);
  });
  peer.read_message();
  peer.write(R"({"method":"bogus"}{"id":0,"result":3})");
  EXPECT_EQ(reply.get(), 3);
  EXPECT_EQ(ErrorLog::instance().wait_for(1),
            std::vector<std::string>{R"(Invalid notification: {"method":"bogus"})"});
}

TEST_F(ClientTest, InvalidNotificationsAreReportedInOrderAndReadingGoesOn) {
  client = connect();
  peer.write(R"({"method":"call"}{"params":5}{"method":"open","params":5}{"method":"call","params":5.5})");
  peer.write(R"({"method":"call","params":"5"}{"method":7,"params":5})");
  auto reply = call_async<int>(request("Stack.type"));
  peer.read_message();
  peer.write(R"({"id":0,"result":4})");
  EXPECT_EQ(reply.get(), 4);
  const std::vector<std::string> expected = {
      R"(Invalid notification: {"method":"call"})",
      R"(Invalid notification: {"params":5})",
      R"(Invalid notification: {"method":"open","params":5})",
      R"(Invalid notification: {"method":"call","params":5.5})",
      R"(Invalid notification: {"method":"call","params":"5"})",
      R"(Invalid notification: {"method":7,"params":5})",
  };
  EXPECT_EQ(ErrorLog::instance().wait_for(expected.size()), expected);
}

TEST_F(ClientTest, NotificationThenRequestIsNotHeldBack) {
  client = connect();
  // With Nagle's algorithm each request would wait for the delayed acknowledgement of the
  // notification before it (about 40 ms on Linux).
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 10; ++round) {
    client->notify(request("Measurement.delete", {Json::Value(round + 1)}));
    auto reply = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.read_message();
    peer.write("{\"id\":" + std::to_string(round) + ",\"result\":0}");
    reply.get();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(ClientTest, LastReferenceDroppedByTheReceiveThread) {
  client = connect();
  client.reset();  // the outstanding read keeps the connection
  EXPECT_FALSE(vorn::test::threads_back_to(baseline_, 50ms));
  peer.write(R"({"method":"call","params":1})");
  peer.expect(R"({"method":"erase","params":1})");
  peer.close();  // now the receive thread ends and releases the client after its loop
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
}

boost::shared_ptr<Proxy::Client> g_held;

void drop_client(const std::string& message) {
  ErrorLog::record(message);
  g_held.reset();
}

TEST_F(ClientTest, LastReferenceDroppedByTheErrorCallback) {
  g_held = connect(500ms, &drop_client);
  peer.close();
  EXPECT_EQ(ErrorLog::instance().wait_for(1).size(), 1u);
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
  EXPECT_FALSE(g_held);
}

void exit_thread(const std::string& message) {
  ErrorLog::record(message);
  pthread_exit(nullptr);  // as the interpreter ends a thread that calls into it during its exit
}

TEST_F(ClientTest, ThreadEndedByForcedUnwindingInTheCallback) {
  client = connect(500ms, &exit_thread);
  peer.write(R"({"method":"bogus"})");
  EXPECT_EQ(ErrorLog::instance().wait_for(1).size(), 1u);
  auto reply = call_async<int>(request("Stack.type"));
  peer.read_message();
  peer.write(R"({"id":0,"result":9})");
  EXPECT_EQ(reply.get(), 9);  // the connection works on
}

TEST_F(ClientTest, MessagesFromSeveralThreadsNeverInterleave) {
  client = connect();
  // Large messages into a connection that is not read yet take many partial writes each; three
  // threads write at once.
  const std::size_t size = 1000000;
  const int per_thread = 10;
  std::vector<std::future<void>> writers;
  for (char fill : {'a', 'b', 'c'})
    writers.push_back(std::async(std::launch::async, [&, fill] {
      for (int i = 0; i < per_thread; ++i)
        client->notify(request("Measurement.delete", {Json::Value(std::string(size, fill))}));
    }));
  struct CloseBeforeJoining {  // a failed check must not leave the writers blocked for good
    FakePeer& peer;
    ~CloseBeforeJoining() { peer.close(); }
  } close_before_joining{peer};
  std::this_thread::sleep_for(100ms);
  Json::Reader reader;
  std::string counts;
  while (counts.size() < 3u * per_thread) {
    const std::string chunk = peer.read_some(65536);
    ASSERT_FALSE(chunk.empty());
    for (const char* cursor = chunk.data(); cursor != chunk.data() + chunk.size();) {
      if (!reader.read(cursor, chunk.data() + chunk.size())) break;
      const std::string& text = reader.object().at("params").as<Json::Array>().front().as<std::string>();
      ASSERT_EQ(text.size(), size);
      EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "two messages mixed";
      counts += text[0];
      reader.clear();
    }
  }
  for (auto& writer : writers) writer.get();
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts,
            std::string(per_thread, 'a') + std::string(per_thread, 'b') + std::string(per_thread, 'c'));
}

}  // namespace
