// client_bench.cpp -- the remote-control client against a minimal in-process peer: round trips
// against a raw loopback ping-pong of the same bytes, drop-then-call latency, large replies and
// "call" notifications per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/ProxyAdapter.h"
#include "vorn_bench.h"

namespace {

// Element count of the "Big.doubles" reply, built once in MiniPeer's constructor;
// client_reply_million_doubles also uses it to report items per iteration.
const long long kDoubles = vorn::bench::size(1000000, 1000);
// Number of 's' characters in the "Big.string" reply; client_reply_8mb_string reports it as the
// bytes of each iteration, so the quotes and JSON framing around them are not counted.
const long long kStringBytes = vorn::bench::size(8 << 20, 1 << 10);

/// Answers every request on its connections at once: "Big.string" and "Big.doubles" with large
/// results, anything else with the string "stack". Messages are framed by counting braces.
class MiniPeer {
 public:
  // sin_port stays zero from value-initialisation, so bind lets the kernel pick a free loopback
  // port, which getsockname then reads back into port_. If socket, bind, listen or getsockname
  // fails, the constructor throws before any thread starts.
  MiniPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname both reads and overwrites this length, so it must be a variable and not a
    // constant.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    // A complete JSON string literal, so answer can splice it into a reply as is: with 4 bytes it
    // would be "ssss" in quotes, 6 characters in all.
    big_string_ = "\"" + std::string(static_cast<std::size_t>(kStringBytes), 's') + "\"";
    big_doubles_ = "[";
    // The first element gets no leading comma: with three elements the text is
    // [0.125,0.125,0.125].
    for (long long i = 0; i < kDoubles; ++i) big_doubles_ += i ? ",0.125" : "0.125";
    big_doubles_ += "]";
    // listen has already run, so clients can connect as soon as the constructor returns, even
    // before this thread reaches accept4. The detached thread captures this, so the object must
    // outlive it; peer() keeps it as a function-local static.
    std::thread([this] { accept_loop(); }).detach();
  }

  unsigned short port() const { return port_; }

  /// The connection accepted last (to push notifications from the benchmark's thread).
  int last_connection() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes the wait return at once if a connection was recorded before the call,
    // and guards against spurious wakeups.
    accepted_.wait(lock, [&] { return last_ >= 0; });
    return last_;
  }
  // Resets the record so the next last_connection waits for a connection accepted after this call,
  // not one left from an earlier benchmark.
  void forget_connection() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = -1;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failing accept4 ends the loop, and with it all further accepting.
      if (connection < 0) return;
      // Turns off Nagle's algorithm, so the small replies leave at once instead of waiting to be
      // coalesced.
      const int one = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = connection;
      }
      // Notifies after the lock is released, so a woken waiter does not block on the mutex again.
      accepted_.notify_all();
      // One detached thread serves each connection, so a slow client cannot stall the others.
      std::thread([this, connection] { serve(connection); }).detach();
    }
  }

  // Messages are split only by brace depth outside JSON strings. Inside a string, a backslash sets
  // escape so the next character is skipped, and \" does not close the string. For {"a":"}"}, the
  // quoted } is ignored and only the last } brings depth from 1 to 0, so the whole text is
  // answered as one message.
  void serve(int connection) {
    std::vector<char> buffer(1 << 16);
    std::string message;
    int depth = 0;
    bool in_string = false, escape = false;
    for (;;) {
      const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
      // recv returns 0 when the client closes the connection and a negative value on error; either
      // way the loop ends and the socket is closed.
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[static_cast<std::size_t>(i)];
        message += c;
        if (in_string) {
          if (escape)
            escape = false;
          else if (c == '\\')
            escape = true;
          else if (c == '"')
            in_string = false;
        } else if (c == '"') {
          in_string = true;
        } else if (c == '{') {
          ++depth;
        } else if (c == '}' && --depth == 0) {
          answer(connection, message);
          message.clear();
        }
      }
    }
    ::close(connection);
  }

  void answer(int connection, const std::string& message) {
    // Only text that begins exactly with {"id": counts as a request, so the id must be the first
    // key. Notifications such as {"method":"call",...} get no reply.
    if (message.compare(0, 6, "{\"id\":") != 0) return;  // a notification
    // The id text runs up to the first comma and is copied verbatim: {"id":17,"method":...} gives
    // 17.
    const std::string id = message.substr(6, message.find(',') - 6);
    // A pointer picks one of the prebuilt replies without copying it. Big.doubles is tested last,
    // so it wins if both names appear.
    const std::string* result = &small_;
    if (message.find("\"Big.string\"") != std::string::npos) result = &big_string_;
    if (message.find("\"Big.doubles\"") != std::string::npos) result = &big_doubles_;
    const std::string reply = "{\"id\":" + id + ",\"result\":" + *result + "}";
    // send may write only part of the reply, so the loop resumes at the offset already sent.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and on any error
    // the rest of the reply is dropped.
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t done = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (done <= 0) return;
      sent += static_cast<std::size_t>(done);
    }
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  // mutex_ guards last_; accepted_ wakes last_connection when accept_loop records a new
  // connection.
  std::mutex mutex_;
  std::condition_variable accepted_;
  int last_ = -1;
  const std::string small_ = "\"stack\"";
  std::string big_string_;
  std::string big_doubles_;
};

// A function-local static is built once, on first use and safely across threads, so all benchmarks
// share one peer and one listening port.
MiniPeer& peer() {
  static MiniPeer instance;
  return instance;
}

// Error callback given to the client; it discards every message.
void ignore_error(const std::string&) {}

// Each call creates a new client and so a new connection, on which the peer starts another serve
// thread.
boost::shared_ptr<Proxy::Client> connect() {
  Proxy::Client::Settings settings;
  settings.service = std::to_string(peer().port());
  return Proxy::Client::create("127.0.0.1", &ignore_error, settings);
}

// The baseline: the same request and reply bytes over a plain blocking socket.
void baseline_raw_round_trip(benchmark::State& state) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(peer().port());
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect");
    return;
  }
  // Uses the same socket option as the peer, so the baseline is not slowed by Nagle delays.
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  long long id = 0;
  char buffer[256];
  for (auto _ : state) {
    const std::string text = std::to_string(id++);
    // The request and the expected reply size are built inside the timed loop, as the client must
    // also format each request. With id 5 the reply {"id":5,"result":"stack"} is 25 bytes, and
    // recv repeats until that many have arrived.
    const std::string request = "{\"id\":" + text + ",\"method\":\"Stack.name\",\"params\":[4]}";
    const std::size_t reply_size = ("{\"id\":" + text + ",\"result\":\"stack\"}").size();
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    for (std::size_t got = 0; got < reply_size;) {
      const ssize_t done = ::recv(socket, buffer, sizeof buffer, 0);
      if (done <= 0) break;
      got += static_cast<std::size_t>(done);
    }
  }
  ::close(socket);
}

void client_round_trip(benchmark::State& state) {
  // Each name() is a full round trip to the peer, which answers with the small "stack" result.
  boost::shared_ptr<Remote::Stack> stack(new Proxy::StackProxy(connect(), 4));
  for (auto _ : state) benchmark::DoNotOptimize(stack->name());
}

// Dropping a proxy writes its delete notification; the next request must not wait behind it.
void client_drop_then_call(benchmark::State& state) {
  // One client carries both the dropped proxy and the call, so the notification and the request
  // share the same connection. The peer sends nothing back for the notification.
  auto client = connect();
  boost::shared_ptr<Remote::Stack> stack(new Proxy::StackProxy(client, 4));
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    boost::shared_ptr<Remote::Measurement>(new Proxy::MeasurementProxy(client, 9)).reset();
    benchmark::DoNotOptimize(stack->name());
    // Per-iteration times in microseconds are kept for the median; the benchmark's own timing
    // reports only the mean.
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // nth_element puts the middle value at index size/2 without sorting the rest. With 4 samples
  // that is index 2, the upper of the two middle values.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  state.counters["median_us"] = times.empty() ? 0 : times[times.size() / 2];
}

void client_reply_8mb_string(benchmark::State& state) {
  auto client = connect();
  for (auto _ : state) {
    // The peer picks the reply by searching the request text for the quoted method name, so any
    // params give the large string.
    Json::Map request;
    request["method"] = Json::Value("Big.string");
    request["params"] = Json::Value(Json::Array{Json::Value(0)});
    benchmark::DoNotOptimize(client->call<std::string>(request));
  }
  state.SetBytesProcessed(state.iterations() * kStringBytes);
}

void client_reply_million_doubles(benchmark::State& state) {
  auto client = connect();
  for (auto _ : state) {
    Json::Map request;
    request["method"] = Json::Value("Big.doubles");
    request["params"] = Json::Value(Json::Array{Json::Value(0)});
    // Each reply holds kDoubles copies of 0.125, which the client must parse into a vector.
    benchmark::DoNotOptimize(client->call<std::vector<double>>(request));
  }
  state.SetItemsProcessed(state.iterations() * kDoubles);
}

// "call" notifications from the peer, alternating between two slots in a fixed pattern; the
// slots check that none is lost or reordered.
void client_call_notifications(benchmark::State& state) {
  // Number of notifications in each burst.
  const long long count = vorn::bench::size(200000, 2000);
  // Clearing the record before connect means last_connection returns this client's connection, not
  // one from an earlier benchmark.
  peer().forget_connection();
  auto client = connect();
  const int connection = peer().last_connection();
  // delivered is read and then written rather than incremented atomically, and misplaced is a
  // plain counter. Both count correctly only while slot calls don't overlap.
  std::atomic<long long> delivered{0};
  long long misplaced = 0;
  auto make_slot = [&](long long parity) {
    auto slot = boost::make_shared<Vorn::Slot<void()>>();
    slot->function = [&, parity] {
      const long long index = delivered.load(std::memory_order_relaxed);
      // Index i belongs to slot a when i % 3 == 0 and to slot b otherwise: 0, 1, 2, 3 map to a, b,
      // b, a. If slot b ran at index 3, misplaced would grow by one.
      if ((index % 3 == 0) != (parity == 0)) ++misplaced;
      // The release store pairs with the acquire load in the waiting loop, so once the wait ends,
      // the slots' writes to misplaced are visible to this thread.
      delivered.store(index + 1, std::memory_order_release);
    };
    // add_slot's return value is what the burst sends as params to name the slot. Holding the
    // slots in a and b keeps them alive for the whole benchmark.
    return std::make_pair(slot, client->add_slot(slot));
  };
  const auto a = make_slot(0), b = make_slot(1);
  std::string burst;
  // The burst is built once, outside the timed loop, as notifications sent back to back with no
  // separator, so the client must split them itself. Three entries send the ids of a, b, b.
  for (long long i = 0; i < count; ++i)
    burst += "{\"method\":\"call\",\"params\":" + std::to_string((i % 3 == 0 ? a : b).second) + "}";
  for (auto _ : state) {
    // Resetting the counter restarts the a, b, b pattern at index 0, which matches the start of
    // the burst.
    delivered = 0;
    for (std::size_t sent = 0; sent < burst.size();) {
      // Writes from the benchmark thread straight into the peer's end of the client's connection,
      // as if the peer had sent the calls.
      const ssize_t done = ::send(connection, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
      if (done <= 0) break;
      sent += static_cast<std::size_t>(done);
    }
    while (delivered.load(std::memory_order_acquire) < count) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * count);
  // Total misplaced calls over every iteration; it is zero only if no call was lost or reordered.
  state.counters["misplaced"] = static_cast<double>(misplaced);
}

// The work runs on the peer's threads and the client's, so wall-clock time is measured; the main
// thread's CPU time would miss most of it.
BENCHMARK(baseline_raw_round_trip)->UseRealTime();
BENCHMARK(client_round_trip)->UseRealTime();
BENCHMARK(client_drop_then_call)->UseRealTime();
BENCHMARK(client_reply_8mb_string)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(client_reply_million_doubles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(client_call_notifications)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

VORN_BENCH_MAIN({"client_round_trip", "baseline_raw_round_trip", 1.5},
                {"client_drop_then_call", "baseline_raw_round_trip", 0})
