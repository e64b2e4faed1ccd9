// ProxyNotifier.cpp -- the notifier thread, its queue and the registry of callback slots.
#include "client/ProxyNotifier.h"

#include <cxxabi.h>

#include <boost/make_shared.hpp>

#include <utility>

namespace Proxy {

VORN_RETHROWS_FORCED_UNWIND void report_to(Client::error_callback on_error, std::string const& message) {
  if (!on_error) return;
  try {
    on_error(message);
  } catch (abi::__forced_unwind&) {
    forget_stack_poison();
    throw;  // a thread ended from outside (the interpreter at exit) must finish unwinding
  } catch (...) {
  }
}

namespace {

/// The ids of the process's slots: a slot keeps its id while it lives; a new slot, also one at
/// the address of a slot that is gone, gets the next number.
class SlotIds {
 public:
  vorn_uint64 of(Client::Notifier::Slot const& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = ids_.find(slot.get());
    // The same slot object (same owner) that is still alive: an address alone may be reused.
    if (known != ids_.end() && !known->second.slot.expired() && !known->second.slot.owner_before(slot) &&
        !slot.owner_before(known->second.slot))
      return known->second.id;
    if (++assigned_ % 1024 == 0) forget_dead();
    ids_[slot.get()] = Entry{slot, ++last_id_};
    return last_id_;
  }

 private:
  struct Entry {
    boost::weak_ptr<Vorn::Slot<void()>> slot;
    vorn_uint64 id;
  };

  void forget_dead() {
    for (auto entry = ids_.begin(); entry != ids_.end();) {
      if (entry->second.slot.expired())
        entry = ids_.erase(entry);
      else
        ++entry;
    }
  }

  std::mutex mutex_;
  vorn_uint64 last_id_ = 0;
  vorn_uint64 assigned_ = 0;
  std::map<const void*, Entry> ids_;
};

SlotIds& slot_ids() {
  static SlotIds ids;
  return ids;
}

}  // namespace

vorn_uint64 Client::Notifier::Registry::add(Slot const& slot) {
  const vorn_uint64 id = slot_ids().of(slot);
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[id] = slot;
  return id;
}

Client::Notifier::Slot Client::Notifier::Registry::find(vorn_uint64 id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = slots_.find(id);
  if (entry == slots_.end()) return Slot();
  Slot slot = entry->second.lock();
  if (!slot) slots_.erase(entry);
  return slot;
}

bool Client::Notifier::Registry::has_live_slot() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool live = false;
  for (auto entry = slots_.begin(); entry != slots_.end();) {
    if (entry->second.expired()) {
      entry = slots_.erase(entry);
    } else {
      live = true;
      ++entry;
    }
  }
  return live;
}

/// What the notifier and its thread share; the thread keeps it alive until it ends.
struct Client::Notifier::State {
  /// One queued job: a slot to run, a report for the error callback, or a reference to drop.
  struct Job {
    enum Kind { call, report, release } kind;
    vorn_uint64 slot_id = 0;
    std::string message;
    boost::shared_ptr<Client> reference;
  };

  State(Client& owner, error_callback callback) : client(&owner), on_error(callback) {}

  /// Runs one slot, or answers "erase" for an id whose slot is gone. The client is only touched
  /// when no slot ran: a slot may drop the last reference to the client, destroying it.
  VORN_RETHROWS_FORCED_UNWIND void dispatch(vorn_uint64 slot_id) {
    if (Slot slot = registry.find(slot_id)) {
      try {
        (*slot)();
      } catch (abi::__forced_unwind&) {
        forget_stack_poison();
        throw;
      } catch (std::exception const& e) {
        report_to(on_error, e.what());
      } catch (...) {
        report_to(on_error, "Unknown exception in a callback slot");
      }
      return;
    }
    Json::Map erase;
    erase["method"] = Json::Value("erase");
    erase["params"] = key_value(slot_id);
    client->notify(erase);
  }

  Client* client;
  error_callback on_error;
  Registry registry;
  std::deque<Job> queue;
  std::mutex mutex;
  std::condition_variable condition;
  bool running = false;
  bool stopping = false;  ///< kept apart from the queue: no message from the host can stop delivery
};

Client::Notifier::Notifier(Client& client, error_callback on_error)
    : state_(boost::make_shared<State>(client, on_error)) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  thread_ = std::thread(&Notifier::run, state_);
  thread_id_ = thread_.get_id();
  state_->condition.wait(lock, [this] { return state_->running; });
}

Client::Notifier::~Notifier() {
  stop();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // a slot released the client: the thread ends when the slot returns
  else
    thread_.join();
}

Client::Notifier::Registry& Client::Notifier::registry() { return state_->registry; }

void Client::Notifier::post(Json::Map const& message) {
  vorn_uint64 slot_id = 0;
  bool valid = false;
  try {
    const std::string* method = message.at("method").get_if<std::string>();
    if (method && *method == "call") {
      const Json::Value& params = message.at("params");
      // The id's 64 bits as sent; a double must hold an exact integer.
      if (const std::int64_t* bits = params.get_if<std::int64_t>())
        slot_id = static_cast<vorn_uint64>(*bits);
      else
        slot_id = params.as<std::uint64_t>();
      valid = true;
    }
  } catch (std::exception const&) {
  }
  if (!valid) {
    report("Invalid notification: " + text_of(message));
    return;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->stopping) return;
  state_->queue.push_back(State::Job{State::Job::call, slot_id, std::string(), nullptr});
  state_->condition.notify_all();
}

void Client::Notifier::report(std::string const& message) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queue.push_back(State::Job{State::Job::report, 0, message, nullptr});
  state_->condition.notify_all();
}

void Client::Notifier::release(boost::shared_ptr<Client> reference) {
  if (!reference) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queue.push_back(State::Job{State::Job::release, 0, std::string(), std::move(reference)});
  state_->condition.notify_all();
}

void Client::Notifier::stop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  std::deque<State::Job> kept;
  for (State::Job& job : state_->queue)
    if (job.kind != State::Job::call) kept.push_back(std::move(job));
  state_->queue.swap(kept);
  state_->condition.notify_all();
}

VORN_RETHROWS_FORCED_UNWIND void Client::Notifier::run(boost::shared_ptr<State> state) {
  try {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->running = true;
    state->condition.notify_all();
    for (;;) {
      state->condition.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
      if (state->queue.empty()) break;  // stopped, every report delivered
      State::Job job = std::move(state->queue.front());
      state->queue.pop_front();
      const bool stopping = state->stopping;
      lock.unlock();
      if (job.kind == State::Job::report)
        report_to(state->on_error, job.message);
      else if (job.kind == State::Job::release)
        job.reference.reset();  // perhaps the last one: the client (and this notifier) go here
      else if (!stopping)
        state->dispatch(job.slot_id);
      lock.lock();
    }
  } catch (abi::__forced_unwind&) {
    forget_stack_poison();
    throw;
  }
}

}  // namespace Proxy
