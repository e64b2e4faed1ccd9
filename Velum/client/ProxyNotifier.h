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

#include "client/ForcedUnwind.h"
#include "client/ProxyClient.h"

namespace Proxy {

/// Runs, one at a time and in arrival order, the slots that the host calls and the reports for
/// the error callback. The receive thread only queues; so neither a slot nor the error callback
/// can hold up the reading of replies.
///
/// The thread is a std::thread: one ended by forced unwinding (the interpreter ends threads that
/// call into it during its exit) can still be joined, which a boost::thread cannot.
///
/// The thread shares the queue, the registry and the locks with the notifier through one State
/// it co-owns: when a slot (or a released reference) drops the last reference to the client, the
/// notifier is destroyed on its own thread, which is then detached and finishes on state that is
/// still alive.
class Client::Notifier {
 public:
  typedef Vorn::Slot<void()>::Shared Slot;

  /// The slots the host may call, by slot id, held weakly. A slot's id is the same on every
  /// connection and for as long as the slot lives, and is never given to another slot of the
  /// process (ids come from one counter), so a call meant for a slot that is gone can never reach
  /// a new one that happens to live at the same address.
  class Registry {
   public:
    /// Registers `slot` and returns its id.
    vorn_uint64 add(Slot const& slot);
    /// The live slot registered under `id`, or an empty pointer; a dead entry is erased.
    Slot find(vorn_uint64 id);
    /// Whether a registered slot still lives; the entries of dead slots are erased on the way.
    bool has_live_slot();

   private:
    std::mutex mutex_;
    std::map<vorn_uint64, boost::weak_ptr<Vorn::Slot<void()>>> slots_;
  };

  /// Starts the thread and returns once it runs.
  Notifier(Client& client, error_callback on_error);
  /// Stops the thread: queued calls are dropped, a running slot finishes, pending error reports
  /// are still delivered. Joins the thread, or detaches it when run on the thread itself.
  ~Notifier();

  Notifier(Notifier const&) = delete;
  Notifier& operator=(Notifier const&) = delete;

  vorn_uint64 add(Slot const& slot) { return registry().add(slot); }
  /// Whether the caller runs on the notifier's thread.
  bool is_current_thread() const { return thread_id_ == std::this_thread::get_id(); }
  bool has_live_slot() { return registry().has_live_slot(); }

  /// Takes a message without "id" from the receive thread (client mutex held): a "call" queues
  /// its slot id; anything else queues "Invalid notification: " and the message's text.
  void post(Json::Map const& message);

  /// Queues a failure for the error callback.
  void report(std::string const& message);

  /// Queues a reference to the client, to be dropped on this thread: when it is the last one, the
  /// client is destroyed here, never inside the receive thread's loop.
  void release(boost::shared_ptr<Client> reference);

  /// Drops queued calls and ends the thread after the running slot and the pending reports.
  void stop();

 private:
  struct State;

  Registry& registry();
  static void run(boost::shared_ptr<State> state);

  boost::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id thread_id_;  ///< kept apart from thread_, which detaching clears
};

/// Calls the error callback with `message`; an exception from it is dropped (forced unwinding
/// passes through), so a faulty callback cannot end a thread of the client.
void report_to(Client::error_callback on_error, std::string const& message);

}  // namespace Proxy
