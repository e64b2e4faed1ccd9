// client_fixture.h -- the fixture of the client's tests: a client connected to a fake peer, and the
// check that the client's threads are gone when a test ends.
#pragma once

#include <future>
#include <string>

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

  /// A client connected to the peer, with a short reply time-out.
  boost::shared_ptr<Proxy::Client> connect(std::chrono::milliseconds reply_timeout = 500ms,
                                           Proxy::Client::error_callback on_error = &ErrorLog::record) {
    auto connected = Proxy::Client::create("127.0.0.1", on_error, settings(reply_timeout));
    peer.accept();
    return connected;
  }

  Proxy::Client::Settings settings(std::chrono::milliseconds reply_timeout = 500ms) const {
    Proxy::Client::Settings chosen;
    chosen.service = peer.service();
    chosen.reply_timeout = reply_timeout;
    return chosen;
  }

  template <class R>
  std::future<R> call_async(Json::Map message) {
    return std::async(std::launch::async,
                      [target = client, message]() mutable { return target->template call<R>(message); });
  }

  FakePeer peer;
  boost::shared_ptr<Proxy::Client> client;
  int baseline_ = 0;
};

}  // namespace vorn::test
