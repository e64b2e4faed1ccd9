// client_test.cpp -- the client connection against a scripted peer: request bytes, reply matching,
// time-outs, malformed input, connection failures and the lifetime of the client's threads.
#include <pthread.h>

#include <boost/asio/ip/tcp.hpp>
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
  EXPECT_TRUE(written_before_marker().empty());  // nothing between or after the messages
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
  client = connect(&ErrorLog::record, 200ms);
  auto lost = call_async<int>(request("Stack.type"));
  peer.read_message();
  ASSERT_TRUE(clock->caller_waits(0ms, 200ms));
  clock->advance(199ms);
  ASSERT_TRUE(clock->caller_waits(199ms, 200ms));  // not yet
  clock->advance(1ms);
  EXPECT_THROW_MSG(lost.get(), std::runtime_error, "Timed out waiting for reply");

  peer.write(R"({"id":0,"result":1})");  // too late: reaches nobody
  auto next = call_async<int>(request("Stack.type"));
  peer.expect(R"({"id":1,"method":"Stack.type","params":[0]})");
  peer.write(R"({"id":1,"result":2})");
  EXPECT_EQ(next.get(), 2);
}

TEST_F(ClientTest, AnotherReplyRestartsTheWait) {
  client = connect(&ErrorLog::record, 500ms);
  auto waiting = call_async<int>(request("Stack.type"));
  peer.read_message();
  ASSERT_TRUE(clock->caller_waits(0ms, 500ms));
  // A reply for another id at 300 ms starts a new full wait, to 800 ms: the answer after 600 ms
  // (past the first deadline) still counts.
  clock->advance(300ms);
  peer.write(R"({"id":77,"result":1})");
  ASSERT_TRUE(clock->caller_waits(300ms, 800ms));
  clock->advance(300ms);
  ASSERT_TRUE(clock->caller_waits(600ms, 800ms));
  peer.write(R"({"id":0,"result":2})");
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
  std::size_t reports = 0;
  for (const char* extra : extras) {
    auto first = call_async<int>(request("Stack.type"));
    peer.read_message();
    // The notification behind the replies is reported once all of them have been read.
    peer.write(std::string(extra) + R"({"method":"marker"})");
    EXPECT_THROW_MSG(
        first.get(), std::runtime_error,
        std::string("Invalid reply: ") + std::string(extra).substr(0, std::string(extra).find('}') + 1));
    ++id;
    ASSERT_EQ(ErrorLog::instance().wait_for(++reports).size(), reports);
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
    client = connect();
    auto reply = call_async<int>(request("Stack.type"));
    peer.read_message();
    peer.write(c.input);
    // The connection is of no further use: the waiting call fails at once, so does the next one
    // (nothing is written), and the host sees the connection end.
    const std::string lost = std::string("Connection lost: ") + c.report;
    EXPECT_THROW_MSG(reply.get(), std::runtime_error, lost);
    EXPECT_EQ(ErrorLog::instance().wait_for(1), std::vector<std::string>{c.report});
    Json::Map next = request("Stack.type");
    EXPECT_THROW_MSG(client->call<int>(next), std::runtime_error, lost);
    EXPECT_EQ(peer.read(1), "");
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
  // The resolver would read the name only up to the NUL.
  settings.service = peer.service();
  EXPECT_THROW_MSG(Proxy::Client::create(std::string("127.0.0.1\0.invalid", 18), &ErrorLog::record, settings),
                   std::invalid_argument, "Host name holds a NUL character");
  EXPECT_EQ(vorn::test::thread_count(), baseline_);
}

TEST_F(ClientTest, PeerClosingFailsTheWaitingAndEveryLaterCallAtOnce) {
  for (bool reset : {false, true}) {
    ErrorLog::instance().clear();
    client = connect();  // its clock never moves: no call can time out
    auto waiting = call_async<int>(request("Stack.type"));
    peer.read_message();
    if (reset)
      peer.reset();
    else
      peer.close();
    const std::string reason = reset ? "Connection reset by peer" : "End of file";
    EXPECT_THROW_MSG(waiting.get(), std::runtime_error, "Connection lost: " + reason);
    Json::Map later = request("Stack.type");
    EXPECT_THROW_MSG(client->call<int>(later), std::runtime_error, "Connection lost: " + reason);
    client->notify(request("Measurement.delete", {Json::Value(3)}));  // nothing to write to: silent
    client.reset();  // every report delivered: the end was reported once
    EXPECT_EQ(ErrorLog::instance().wait_for(1), std::vector<std::string>{reason});
    EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
  }
}

TEST_F(ClientTest, AWriteToAClosedConnectionFailsWithoutASignal) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(peer.service()))});
  peer.accept();
  peer.reset();
  const Json::Map message = request("Measurement.delete", {Json::Value(std::string(65536, 'x'))});
  bool failed = false;
  for (int attempt = 0; attempt < 100 && !failed; ++attempt) {
    try {
      Proxy::Client::send(socket, message);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("write: ", 0), 0u) << e.what();
      failed = true;
    }
  }
  EXPECT_TRUE(failed);  // and no SIGPIPE ended the process
}

std::mutex g_gate;

void report_behind_gate(const std::string& message) {
  std::lock_guard<std::mutex> wait_for_gate(g_gate);
  ErrorLog::record(message);
}

TEST_F(ClientTest, ErrorCallbackWaitingForTheCallerDoesNotDelayItsReply) {
  client = connect(&report_behind_gate);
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

TEST_F(ClientTest, RequestsAreNotHeldBackBehindNotifications) {
  client = connect();
  // With Nagle's algorithm each request would wait for the delayed acknowledgement of the
  // notification before it (about 40 ms on Linux).
  EXPECT_TRUE(peer.client_sends_at_once());
}

TEST_F(ClientTest, TheLastReferenceClosesTheConnectionAtOnce) {
  client = connect();
  client.reset();               // no reference and no slot left: nothing keeps the connection
  EXPECT_EQ(peer.read(1), "");  // the end of the connection, not the patience
  EXPECT_TRUE(vorn::test::threads_back_to(baseline_));
}

boost::shared_ptr<Proxy::Client> g_held;

void drop_client(const std::string& message) {
  ErrorLog::record(message);
  g_held.reset();
}

TEST_F(ClientTest, LastReferenceDroppedByTheErrorCallback) {
  g_held = connect(&drop_client);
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
  client = connect(&exit_thread);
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
  ASSERT_TRUE(peer.wait_pending(65536));  // the writers are in the middle of their messages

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
