// client_fixture.h -- the fixture of the client's tests: a client connected to a fake peer, and the
// check that the client's threads are gone when a test ends.
#pragma once

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/ProxyClient.h"
#include "fake_peer.h"

namespace vorn::test {

using namespace std::chrono_literals;

/// A request as the proxies build it: "method" and "params" ([key, arguments...]).
inline Json::Map request(const std::string& method, Json::Array params = {Json::Value(0)}) {
  Json::Map message;
  message["method"] = Json::Value(method);
  message["params"] = Json::Value(std::move(params));
  return message;
}

/// A clock that moves only when the test advances it. A caller's wait looks at it again at least
/// every millisecond of real time, so an advance is seen without anybody being woken; whether a
/// caller times out depends on this clock alone.
class ManualClock : public Proxy::Client::Clock {
 public:
  time_point now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override {
    {
      std::lock_guard<std::mutex> own(mutex_);
      seen_ = now_;
      deadline_ = deadline;
      changed_.notify_all();
    }
    condition.wait_for(lock, 1ms);
  }

  /// Moves the clock on by `step` from its start (it starts at `start()`).
  void advance(std::chrono::milliseconds step) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += step;
  }
  time_point start() const { return start_; }

  /// Waits until a caller waits with `deadline` after it has seen this clock at `seen` (times as
  /// offsets from the start); false when none does within five seconds.
  bool caller_waits(std::chrono::milliseconds seen, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s,
                             [&] { return seen_ == start_ + seen && deadline_ == start_ + deadline; });
  }

 private:
  const time_point start_ = time_point() + std::chrono::hours(1);
  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_ = start_;
  time_point seen_, deadline_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorLog::instance().clear();
    baseline_ = thread_count();
  }

  void TearDown() override {
    client.reset();
    peer.close();
    EXPECT_TRUE(threads_back_to(baseline_)) << "threads of a finished client are left";
  }

  /// A client connected to the peer. Its reply time-out is measured on `clock` (the test's own,
  /// which never moves unless the test advances it), so no call times out by chance.
  boost::shared_ptr<Proxy::Client> connect(Proxy::Client::error_callback on_error = &ErrorLog::record,
                                           std::chrono::milliseconds reply_timeout = 500ms) {
    auto connected = Proxy::Client::create("127.0.0.1", on_error, settings(reply_timeout));
    peer.accept();
    return connected;
  }

  Proxy::Client::Settings settings(std::chrono::milliseconds reply_timeout = 500ms) const {
    Proxy::Client::Settings chosen;
    chosen.service = peer.service();
    chosen.reply_timeout = reply_timeout;
    chosen.clock = clock;
    return chosen;
  }

  /// The messages the client writes before a marker that this thread writes through it now:
  /// whatever any thread wrote through the client before this call comes first on the connection.
  std::vector<std::string> written_before_marker() {
    client->notify(marker());
    return read_to_marker();
  }

  /// The marker message, {"method":"Marker","params":[]}.
  static Json::Map marker() { return request("Marker", {}); }

  /// The messages the peer reads up to the marker.
  std::vector<std::string> read_to_marker() {
    const std::string marker_text = R"({"method":"Marker","params":[]})";
    std::vector<std::string> written;
    for (std::string message = peer.read_message(); message != marker_text; message = peer.read_message()) {
      if (message.empty()) {
        ADD_FAILURE() << "the marker never came";
        break;
      }
      written.push_back(message);
    }
    return written;
  }

  template <class R>
  std::future<R> call_async(Json::Map message) {
    return std::async(std::launch::async,
                      [target = client, message]() mutable { return target->template call<R>(message); });
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakePeer peer;
  boost::shared_ptr<Proxy::Client> client;
  int baseline_ = 0;
};

}  // namespace vorn::test
