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
    throw;  // a thread ended from outside (the interpreter at exit) must finish unwinding
  } catch (...) {
  }
}

void Client::Notifier::Registry::add(Slot const& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot.get()] = slot;
}

Client::Notifier::Slot Client::Notifier::Registry::find(vorn_uint64 id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = slots_.find(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id)));
  if (entry == slots_.end()) return Slot();
  Slot slot = entry->second.lock();
  if (!slot) slots_.erase(entry);
  return slot;
}

/// What the notifier and its thread share; the thread keeps it alive until it ends.
struct Client::Notifier::State {
  /// One queued job: a slot to run, or a report for the error callback.
  struct Job {
    bool is_call;
    vorn_uint64 slot_id;
    std::string message;
  };

  State(Client& owner, error_callback callback) : client(&owner), on_error(callback) {}

  /// Runs one slot, or answers "erase" for an id whose slot is gone. The client is only touched
  /// when no slot ran: a slot may drop the last reference to the client, destroying it.
  VORN_RETHROWS_FORCED_UNWIND void dispatch(vorn_uint64 slot_id) {
    if (Slot slot = registry.find(slot_id)) {
      try {
        (*slot)();
      } catch (abi::__forced_unwind&) {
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
  state_->queue.push_back(State::Job{true, slot_id, std::string()});
  state_->condition.notify_all();
}

void Client::Notifier::report(std::string const& message) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queue.push_back(State::Job{false, 0, message});
  state_->condition.notify_all();
}

void Client::Notifier::stop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  std::deque<State::Job> reports;
  for (State::Job& job : state_->queue)
    if (!job.is_call) reports.push_back(std::move(job));
  state_->queue.swap(reports);
  state_->condition.notify_all();
}

void Client::Notifier::run(boost::shared_ptr<State> state) {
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
    if (!job.is_call)
      report_to(state->on_error, job.message);
    else if (!stopping)
      state->dispatch(job.slot_id);
    lock.lock();
  }
}

}  // namespace Proxy
