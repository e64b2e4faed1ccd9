// ProxyClient.h -- the one TCP connection to the acquisition host: requests, replies, notifications.
#pragma once

#include <cxxabi.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VornCore.h"
#include "VornJson.h"
#include "VornSlot.h"
#include "client/ForcedUnwind.h"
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
/// callback. A client exists only in a boost::shared_ptr made by create(). The connection lives as
/// long as a reference does: the proxies and the users hold them, and the client holds one to
/// itself while a callback slot registered with it lives (a script may drop every proxy and still
/// wait for a callback). When the last reference goes, the connection closes and both threads end.
///
/// When the connection ends (the host closed it, it broke, or the host sent text that is no JSON
/// object stream), every call waiting on it fails at once, and so does every later call.
class Client : public boost::enable_shared_from_this<Client> {
 public:
  /// Receives failures that no caller can be told of (read errors, invalid notifications, failed
  /// notification writes) as text. Never called on the receive thread, never with a lock of the
  /// client held.
  typedef void (*error_callback)(std::string const& message);

  class Notifier;

  /// What the reply time-out is measured with and how a caller waits. The steady clock serves
  /// unless the settings name another one (tests drive time-outs with a clock of their own).
  class Clock {
   public:
    typedef std::chrono::steady_clock::time_point time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    /// Waits on `condition` (`lock` held, released while waiting) until it is notified or this
    /// clock reaches `deadline`; may return early.
    virtual void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                            time_point deadline) = 0;
  };

  /// Run on the calling thread around every call's exchange with the host (writing the request
  /// and waiting for its reply): `leave` before, `enter` with what `leave` returned after, also
  /// when the exchange fails. An embedding interpreter lets its other threads run meanwhile.
  struct WaitHooks {
    void* (*leave)() = nullptr;
    void (*enter)(void* state) = nullptr;
  };

  /// How to reach the host and how long to wait. The defaults are the protocol's.
  struct Settings {
    std::string service = "12345";
    std::chrono::milliseconds reply_timeout = std::chrono::seconds(60);
    std::shared_ptr<Clock> clock;  ///< null: the steady clock
    WaitHooks hooks;
  };

  /// Resolves `host` with the service of `settings` ("12345" unless a test chooses another),
  /// connects to the first endpoint it resolves to, starts the notifier and receive threads.
  /// Throws boost::system::system_error "resolve: ..." or "connect: ...", std::invalid_argument
  /// "Host name holds a NUL character"; then no thread is left running.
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
  /// Json::Object, the three vectors, void (null expected) or ObjectKey. Throws
  /// std::runtime_error "Timed out waiting for reply" (when no reply comes within the reply
  /// time-out of a wait; the client stays usable), "Connection lost: " with the reason once the
  /// connection has ended (at once, without writing), the reply's non-empty "error" text, or
  /// "Invalid reply: " with the reply's JSON text (no "result", or an "id" that is not an
  /// integer); std::bad_cast when the result does not convert; boost::system::system_error
  /// "write: ..." when the request cannot be written (its id is used up).
  template <class R>
  R call(Json::Map& request) {
    void* state = hooks_.leave ? hooks_.leave() : nullptr;
    Json::Value result;
    try {
      result = exchange(request);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      if (hooks_.enter) hooks_.enter(state);
      throw;
    }
    if (hooks_.enter) hooks_.enter(state);
    return result_as<R>(result);
  }

  /// Writes a message that expects no reply; a failed write goes to the error callback with the
  /// system's message, on this thread. Once the connection has ended, writes nothing and reports
  /// nothing (the end was reported once). Never throws for a failed write.
  void notify(Json::Map const& message);

  /// Registers a callback slot and returns its slot id, the number the host calls it by: the same
  /// for as long as the slot lives, and never again for another slot of this connection. The
  /// client keeps only a weak reference to the slot, and keeps itself alive while it lives.
  vorn_uint64 add_slot(Vorn::Slot<void()>::Shared const& slot);

  /// Empty while the connection works; once it has ended, the text its calls fail with.
  std::string failure() const;

  /// Whether the calling thread is the one that runs this connection's callback slots: a wait on
  /// it for one of those slots would never end.
  bool delivers_callbacks_here() const;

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
  /// Ends the connection for good: records `reason`, fails the waiting callers, shuts the socket
  /// down and stops lingering. Receive thread.
  void end(std::string const& reason);
  /// While a registered slot lives the client keeps itself; checked periodically on the receive
  /// thread, the reference goes to the notifier thread to be dropped there (never inside the loop).
  void check_lingering();

  std::thread receive_thread_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::endpoint endpoint_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer linger_timer_;
  std::array<char, 8192> read_buffer_;
  vorn_uint64 request_counter_ = 0;
  std::map<vorn_uint64, Waiter*> waiters_;   ///< callers by request id
  std::deque<Json::Map> unmatched_replies_;  ///< replies whose "id" is not an integer
  vorn_uint64 replies_seen_ = 0;             ///< replies read so far; a new one restarts each wait
  std::string failure_;                      ///< why the connection ended; empty while it works
  Json::Reader reader_;
  std::mutex write_mutex_;    ///< every write to the socket and the request counter; taken before mutex_
  mutable std::mutex mutex_;  ///< the waiting callers, their replies and the failure
  std::condition_variable reply_condition_;
  error_callback on_error_;
  std::chrono::milliseconds reply_timeout_;
  std::shared_ptr<Clock> clock_;
  WaitHooks hooks_;
  std::mutex linger_mutex_;
  boost::shared_ptr<Client> lingering_;  ///< this client, while a registered slot may live
  boost::shared_ptr<Notifier> notifier_;
};

}  // namespace Proxy
