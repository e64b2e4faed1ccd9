// ProxyNotifier.h -- the client's notifier: callback slots and the error callback on a thread of their own.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "client/ProxyClient.h"

/// Marks a function whose catch-all first rethrows abi::__forced_unwind (a thread ended by
/// pthread_exit, as the interpreter ends threads that call into it during its exit, must finish
/// unwinding or the process aborts). The unwinding carries no C++ object, so the handler binds a
/// null reference, which the undefined-behaviour sanitizer would report.
#define VORN_RETHROWS_FORCED_UNWIND __attribute__((no_sanitize("null")))

namespace Proxy {

/// Runs, one at a time and in arrival order, the slots that the host calls and the reports for
/// the error callback. The receive thread only queues; so neither a slot nor the error callback
/// can hold up the reading of replies.
///
/// The thread is a std::thread: one ended by forced unwinding (the interpreter ends threads that
/// call into it during its exit) can still be joined, which a boost::thread cannot.
///
/// The thread shares the queue, the registry and the locks with the notifier through one State
/// it co-owns: when a slot drops the last reference to the client, the notifier is destroyed on
/// its own thread, which is then detached and finishes on state that is still alive.
class Client::Notifier {
 public:
  typedef Vorn::Slot<void()>::Shared Slot;

  /// The slots the host may call, by address, held weakly.
  class Registry {
   public:
    /// Sets the entry of the slot's address (an existing one is replaced).
    void add(Slot const& slot);
    /// The live slot registered under `id`, or an empty pointer; a dead entry is erased.
    Slot find(vorn_uint64 id);

   private:
    std::mutex mutex_;
    std::map<const void*, boost::weak_ptr<Vorn::Slot<void()>>> slots_;
  };

  /// Starts the thread and returns once it runs.
  Notifier(Client& client, error_callback on_error);
  /// Stops the thread: queued calls are dropped, a running slot finishes, pending error reports
  /// are still delivered. Joins the thread, or detaches it when run on the thread itself.
  ~Notifier();

  Notifier(Notifier const&) = delete;
  Notifier& operator=(Notifier const&) = delete;

  void add(Slot const& slot) { registry().add(slot); }

  /// Takes a message without "id" from the receive thread (client mutex held): a "call" queues
  /// its slot id; anything else queues "Invalid notification: " and the message's text.
  void post(Json::Map const& message);

  /// Queues a failure for the error callback.
  void report(std::string const& message);

  /// Drops queued calls and ends the thread after the running slot and the pending reports.
  void stop();

 private:
  struct State;

  Registry& registry();
  static void run(boost::shared_ptr<State> state);

  boost::shared_ptr<State> state_;
  std::thread thread_;
};

/// Calls the error callback with `message`; an exception from it is dropped (forced unwinding
/// passes through), so a faulty callback cannot end a thread of the client.
void report_to(Client::error_callback on_error, std::string const& message);

}  // namespace Proxy
