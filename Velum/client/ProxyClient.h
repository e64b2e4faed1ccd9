// ProxyClient.h -- the one TCP connection to the acquisition host: requests, replies, notifications.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "VornCore.h"
#include "VornJson.h"
#include "VornSlot.h"
#include "client/ProxyValues.h"

namespace Proxy {

/// The connection to the host application: requests written as compact JSON objects, replies
/// matched to their callers by "id", every other message handed to the notifier.
///
/// Wire protocol: JSON objects back to back, no delimiter. A request is
/// {"id":N,"method":"Class.member","params":[key, args...]}; a reply carries the same "id" and
/// "result" or "error"; {"method":"call","params":S} from the host runs the callback slot S.
///
/// Threads: the callers; a receive thread that reads and parses everything the host sends; the
/// notifier thread that runs callback slots, writes "erase" notifications and runs the error
/// callback. A client exists only in a boost::shared_ptr made by create(); every proxy holds one,
/// and so does the outstanding read, so a working connection outlives its last proxy until the
/// host closes it or a read fails.
class Client : public boost::enable_shared_from_this<Client> {
 public:
  /// Receives failures that no caller can be told of (read errors, invalid notifications, failed
  /// notification writes) as text. Never called on the receive thread, never with a lock of the
  /// client held.
  typedef void (*error_callback)(std::string const& message);

  class Notifier;

  /// How to reach the host and how long to wait. The defaults are the protocol's; only tests
  /// choose another service or a shorter wait.
  struct Settings {
    std::string service = "12345";
    std::chrono::milliseconds reply_timeout = std::chrono::seconds(60);
  };

  /// Resolves `host` with the service of `settings` ("12345" unless a test chooses another),
  /// connects to the first endpoint it resolves to, starts the notifier and receive threads.
  /// Throws boost::system::system_error "resolve: ..." or "connect: ..."; then no thread is left
  /// running.
  static boost::shared_ptr<Client> create(std::string const& host, error_callback on_error);
  static boost::shared_ptr<Client> create(std::string const& host, error_callback on_error,
                                          Settings const& settings);

  /// The connecting constructor; use create(), which also starts the receive thread.
  Client(std::string const& host, error_callback on_error, Settings const& settings);

  /// Stops the event loop and both threads (a thread that drops the last reference itself is
  /// detached, never joined) and closes the connection. Waits for a slot that is running, so the
  /// thread that drops the last reference must hold no lock that a slot waits for.
  ~Client();

  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  /// Sends `request` (with "method" and "params"; "id" is stored into it here) and returns the
  /// reply's "result" converted to R: int, double, std::size_t, std::string, Json::Value,
  /// Json::Object, the three vectors, void (null expected) or an object handle carrying the key.
  /// Throws std::runtime_error "Timed out waiting for reply" (when no reply comes within the
  /// reply time-out of a wait; the client stays usable), the reply's non-empty "error" text, or
  /// "Invalid reply: " with the reply's JSON text (no "result", or an "id" that is not an
  /// integer); std::bad_cast when the result does not convert; boost::system::system_error
  /// "write: ..." when the request cannot be written (its id is used up).
  template <class R>
  R call(Json::Map& request) {
    Json::Value result = exchange(request);
    return result_as<R>(result);
  }

  /// Writes a message that expects no reply; a failed write goes to the error callback with the
  /// system's message, on this thread. Never throws for a failed write.
  void notify(Json::Map const& message);

  /// Registers a callback slot under its address, which is the slot id the host will call. The
  /// client keeps only a weak reference.
  void add_slot(Vorn::Slot<void()>::Shared const& slot);

  /// Writes one message with a single blocking write. Throws boost::system::system_error
  /// "write: ..." on failure. The caller holds the write mutex, so messages never interleave.
  static void send(boost::asio::ip::tcp::socket& socket, Json::Map const& message);

 private:
  /// A caller waiting for the reply to its request id.
  struct Waiter {
    bool answered = false;
    Json::Map reply;
  };

  void start();
  void run();
  void start_read();
  void handle_read(boost::system::error_code const& error, std::size_t size);
  void handle_message(Json::Map& message);
  Json::Value exchange(Json::Map& request);
  void report(std::string const& message);

  std::thread receive_thread_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::endpoint endpoint_;
  boost::asio::ip::tcp::socket socket_;
  std::array<char, 8192> read_buffer_;
  vorn_uint64 request_counter_ = 0;
  std::map<vorn_uint64, Waiter*> waiters_;   ///< callers by request id
  std::deque<Json::Map> unmatched_replies_;  ///< replies whose "id" is not an integer
  vorn_uint64 replies_seen_ = 0;             ///< replies read so far; a new one restarts each wait
  Json::Reader reader_;
  std::mutex write_mutex_;  ///< every write to the socket and the request counter; taken before mutex_
  std::mutex mutex_;        ///< the waiting callers and their replies (the reader is the receive thread's)
  std::condition_variable reply_condition_;
  error_callback on_error_;
  std::chrono::milliseconds reply_timeout_;
  boost::shared_ptr<Client> keep_alive_;  ///< handed from start() to the receive thread
  boost::shared_ptr<Notifier> notifier_;
};

}  // namespace Proxy
