// ProxyClient.cpp -- connecting, the receive thread, request/reply matching and message writes.
#include "client/ProxyClient.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "client/ProxyNotifier.h"

namespace Proxy {

using boost::asio::ip::tcp;

namespace {

/// How often a client that only a registered slot keeps looks whether that slot still lives.
constexpr std::chrono::milliseconds kLingerCheck(250);

class SteadyClock : public Client::Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override {
    condition.wait_until(lock, deadline);
  }
};

}  // namespace

std::string text_of(Json::Map const& object) {
  std::ostringstream text;
  text.imbue(std::locale::classic());  // digits never grouped, whatever the global locale
  text << object;
  return text.str();
}

boost::shared_ptr<Client> Client::create(std::string const& host, error_callback on_error) {
  return create(host, on_error, Settings());
}

boost::shared_ptr<Client> Client::create(std::string const& host, error_callback on_error,
                                         Settings const& settings) {
  boost::shared_ptr<Client> client = boost::make_shared<Client>(host, on_error, settings);
  client->start();
  return client;
}

Client::Client(std::string const& host, error_callback on_error, Settings const& settings)
    : resolver_(io_),
      socket_(io_),
      linger_timer_(io_),
      on_error_(on_error),
      reply_timeout_(settings.reply_timeout),
      clock_(settings.clock ? settings.clock : std::make_shared<SteadyClock>()),
      hooks_(settings.hooks) {
  // The resolver reads the name as C text: a NUL would silently name another host.
  if (host.find('\0') != std::string::npos) throw std::invalid_argument("Host name holds a NUL character");
  boost::system::error_code error;
  const tcp::resolver::results_type endpoints =
      resolver_.resolve(host, settings.service, tcp::resolver::address_configured, error);
  if (error) throw boost::system::system_error(error, "resolve");
  if (endpoints.empty()) throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
  endpoint_ = *endpoints.begin();  // the others are never tried

  socket_.connect(endpoint_, error);
  if (error) throw boost::system::system_error(error, "connect");
  // Without it a request written right behind a notification waits for the delayed ACK.
  socket_.set_option(tcp::no_delay(true), error);

  notifier_ = boost::make_shared<Notifier>(*this, on_error_);
}

Client::~Client() {
  io_.stop();
  if (receive_thread_.joinable()) {
    if (receive_thread_.get_id() == std::this_thread::get_id())
      receive_thread_.detach();  // a thread never joins itself
    else
      receive_thread_.join();
  }
  notifier_.reset();
}

void Client::start() { receive_thread_ = std::thread(&Client::run, this); }

VORN_RETHROWS_FORCED_UNWIND void Client::run() {
  // The loop holds no reference to the client: the destructor stops it and waits for this thread.
  try {
    start_read();
    io_.run();
  } catch (abi::__forced_unwind&) {
    forget_stack_poison();
    throw;
  } catch (std::exception const& e) {
    end(e.what());
  }
}

void Client::start_read() {
  socket_.async_read_some(
      boost::asio::buffer(read_buffer_),
      [this](boost::system::error_code const& error, std::size_t size) { handle_read(error, size); });
}

void Client::handle_read(boost::system::error_code const& error, std::size_t size) {
  if (error) {
    end(error.message());  // no further read
    return;
  }
  const char* cursor = read_buffer_.data();
  const char* const end_of_data = cursor + size;
  while (cursor != end_of_data) {
    // Only this thread touches the reader; the lock guards the hand-over to the callers.
    bool complete = false;
    try {
      complete = reader_.read(cursor, end_of_data);
    } catch (std::exception const& e) {
      // The reader cannot resynchronise after malformed text: the connection is of no further use.
      end(e.what());
      return;
    }
    if (!complete) break;
    // Each message is moved out of the reader at once, so it is never merged with the next one.
    // The reader's root is a non-const object of the reader that object() shows as const; taking
    // its members by a swap leaves the reader exactly as clear() does, without copying a large
    // reply.
    Json::Map message;
    message.swap(const_cast<Json::Map&>(reader_.object()));
    handle_message(message);
  }
  start_read();
}

void Client::handle_message(Json::Map& message) {
  auto id = message.find("id");
  if (id == message.end()) {
    notifier_->post(message);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++replies_seen_;
    if (const std::int64_t* bits = id->second.get_if<std::int64_t>()) {
      auto waiter = waiters_.find(static_cast<vorn_uint64>(*bits));
      if (waiter != waiters_.end()) {
        waiter->second->reply.swap(message);
        waiter->second->answered = true;
      }
      // A reply that no caller waits for (its caller timed out) is dropped.
    } else if (!waiters_.empty()) {
      unmatched_replies_.push_back(std::move(message));  // for the first caller that wakes
    }
  }
  // Woken callers find the lock free.
  reply_condition_.notify_all();
}

void Client::end(std::string const& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) return;
    failure_ = "Connection lost: " + reason;
  }
  reply_condition_.notify_all();
  // Shut down, not closed: a caller may be writing. A blocked write then fails at once, and the
  // host sees the end too when the client stopped reading because of what the host sent.
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  linger_timer_.cancel();
  boost::shared_ptr<Client> lingering;
  {
    std::lock_guard<std::mutex> lock(linger_mutex_);
    lingering.swap(lingering_);
  }
  notifier_->release(std::move(lingering));
  report(reason);
}

bool Client::delivers_callbacks_here() const { return notifier_->is_current_thread(); }

std::string Client::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void Client::report(std::string const& message) { notifier_->report(message); }

void Client::send(tcp::socket& socket, Json::Map const& message) {
  const std::string text = text_of(message);
  boost::system::error_code error;
  boost::asio::write(socket, boost::asio::buffer(text), error);
  if (error) throw boost::system::system_error(error, "write");
}

void Client::notify(Json::Map const& message) {
  if (!failure().empty()) return;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    try {
      send(socket_, message);
    } catch (boost::system::system_error const& e) {
      failure = e.code().message();
    } catch (std::exception const& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) report_to(on_error_, failure);
}

vorn_uint64 Client::add_slot(Vorn::Slot<void()>::Shared const& slot) {
  // Under the lingering lock, so that the check cannot miss a slot registered meanwhile.
  std::lock_guard<std::mutex> lock(linger_mutex_);
  const vorn_uint64 id = notifier_->add(slot);
  if (!lingering_ && failure().empty()) {
    lingering_ = shared_from_this();
    boost::asio::post(io_, [this] { check_lingering(); });
  }
  return id;
}

void Client::check_lingering() {
  boost::shared_ptr<Client> lingering;
  {
    std::lock_guard<std::mutex> lock(linger_mutex_);
    if (!lingering_) return;
    if (notifier_->has_live_slot()) {
      linger_timer_.expires_after(kLingerCheck);
      linger_timer_.async_wait([this](boost::system::error_code const& error) {
        if (!error) check_lingering();
      });
      return;
    }
    lingering.swap(lingering_);
  }
  // Perhaps the last reference: dropped on the notifier thread, which may destroy the client.
  notifier_->release(std::move(lingering));
}

Json::Value Client::exchange(Json::Map& request) {
  Waiter waiter;
  Json::Map reply;
  {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);

    // Waits end when the caller's entry is gone, on every way out (the state lock held then). A
    // reply without an integer "id" belongs to the callers waiting when it came: once none waits,
    // those left over are dropped, so a later caller never takes one for its own.
    struct Registration {
      Registration(std::unique_lock<std::mutex>& held, Client& owner, vorn_uint64 id, Waiter* waiter)
          : lock(held), client(owner), entry(owner.waiters_.emplace(id, waiter).first) {}
      Registration(Registration const&) = delete;
      ~Registration() {
        if (!lock.owns_lock()) lock.lock();
        client.waiters_.erase(entry);
        if (client.waiters_.empty()) client.unmatched_replies_.clear();
      }
      std::unique_lock<std::mutex>& lock;
      Client& client;
      std::map<vorn_uint64, Waiter*>::iterator entry;
    };
    std::optional<Registration> registration;
    {
      // Ids are taken in the order of the writes. The state lock is not held while writing, so the
      // receive thread can take a quick reply without waiting for this thread to get to its wait.
      std::lock_guard<std::mutex> writing(write_mutex_);
      lock.lock();
      if (!failure_.empty()) throw std::runtime_error(failure_);
      const vorn_uint64 id = request_counter_++;
      request["id"] = key_value(id);
      registration.emplace(lock, *this, id, &waiter);
      lock.unlock();
      send(socket_, request);
    }
    lock.lock();

    vorn_uint64 seen = replies_seen_;
    Clock::time_point deadline = clock_->now() + reply_timeout_;
    for (;;) {
      if (waiter.answered) {
        reply.swap(waiter.reply);
        break;
      }
      if (!unmatched_replies_.empty()) {
        reply.swap(unmatched_replies_.front());
        unmatched_replies_.pop_front();
        break;
      }
      if (!failure_.empty()) throw std::runtime_error(failure_);
      if (replies_seen_ != seen) {  // woken by another reply: a new full wait
        seen = replies_seen_;
        deadline = clock_->now() + reply_timeout_;
      } else if (clock_->now() >= deadline) {
        throw std::runtime_error("Timed out waiting for reply");
      }
      clock_->wait_until(reply_condition_, lock, deadline);
    }
  }

  if (!reply.at("id").is<std::int64_t>()) throw std::runtime_error("Invalid reply: " + text_of(reply));
  auto error = reply.find("error");
  if (error != reply.end()) {
    const std::string* text = error->second.get_if<std::string>();
    if (text && !text->empty()) throw std::runtime_error(*text);
  }
  auto result = reply.find("result");
  if (result == reply.end()) throw std::runtime_error("Invalid reply: " + text_of(reply));
  return std::move(result->second);
}

}  // namespace Proxy
