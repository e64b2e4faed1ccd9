// fake_peer.h -- a scripted stand-in for the host in the client's tests: a loopback listener on an
// ephemeral port whose test reads the client's bytes exactly and writes scripted bytes.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

/// The number of threads of this process.
inline int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

/// Waits until the process has `expected` threads again; false after `limit`.
inline bool threads_back_to(int expected, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (thread_count() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// One peer connection at a time, driven by the test's thread. Reads wait at most `patience`.
class FakePeer {
 public:
  explicit FakePeer(std::chrono::milliseconds patience = std::chrono::seconds(5)) : patience_(patience) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("fake peer: cannot listen");
    port_ = ntohs(address.sin_port);
  }
  ~FakePeer() {
    close();
    ::close(listener_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  /// The port as the client's service text.
  std::string service() const { return std::to_string(port_); }

  /// Accepts the client's connection.
  void accept() {
    if (!wait_readable(listener_)) throw std::runtime_error("fake peer: no connection");
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  /// Reads up to `size` bytes: fewer only when the client closes or nothing comes in time.
  std::string read(std::size_t size) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size && wait_readable(connection_)) {
      const ssize_t got = ::recv(connection_, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  /// Reads what has arrived, at most `size` bytes, waiting for the first byte.
  std::string read_some(std::size_t size) {
    std::string bytes(size, '\0');
    const ssize_t got = wait_readable(connection_) ? ::recv(connection_, bytes.data(), size, 0) : 0;
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }

  /// Reads exactly the bytes of `expected` and checks them.
  void expect(const std::string& expected) { EXPECT_EQ(read(expected.size()), expected); }

  /// Reads one complete JSON object (braces counted outside strings).
  std::string read_message() {
    std::string message;
    int depth = 0;
    bool in_string = false, escape = false;
    do {
      const std::string c = read(1);
      if (c.empty()) return message;
      message += c;
      if (in_string) {
        if (escape)
          escape = false;
        else if (c[0] == '\\')
          escape = true;
        else if (c[0] == '"')
          in_string = false;
      } else if (c[0] == '"') {
        in_string = true;
      } else if (c[0] == '{') {
        ++depth;
      } else if (c[0] == '}') {
        --depth;
      }
    } while (depth > 0);
    return message;
  }

  /// Waits until at least `bytes` bytes wait unread on the connection; false after the patience.
  bool wait_pending(std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (int pending = 0; ::ioctl(connection_, FIONREAD, &pending) == 0;) {
      if (static_cast<std::size_t>(pending) >= bytes) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  /// Whether the other end of this process's socket connected to this peer has Nagle's algorithm
  /// off (TCP_NODELAY); false when no such socket is found.
  bool client_sends_at_once() const {
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return false;
    bool found = false, no_delay = false;
    while (dirent* entry = readdir(descriptors)) {
      const int fd = std::atoi(entry->d_name);
      sockaddr_in remote{};
      socklen_t length = sizeof remote;
      if (entry->d_name[0] == '.' || fd == dirfd(descriptors) || fd == connection_ ||
          ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0 ||
          remote.sin_family != AF_INET || ntohs(remote.sin_port) != port_)
        continue;
      int flag = 0;
      socklen_t size = sizeof flag;
      found = true;
      no_delay = ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &size) == 0 && flag != 0;
    }
    closedir(descriptors);
    return found && no_delay;
  }

  /// Writes `bytes` at once, or in pieces of `piece` bytes with a pause between them so that the
  /// client reads them separately.
  void write(const std::string& bytes, std::size_t piece = 0) {
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t size = std::min(piece, bytes.size() - at);
      std::size_t sent = 0;
      while (sent < size) {
        const ssize_t done = ::send(connection_, bytes.data() + at + sent, size - sent, MSG_NOSIGNAL);
        if (done <= 0) return;
        sent += static_cast<std::size_t>(done);
      }
      if (at + size < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  /// Closes the connection in order (the client reads end of file).
  void close() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }

  /// Resets the connection (the client reads "Connection reset by peer").
  void reset() {
    const linger abort_on_close{1, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close();
  }

 private:
  bool wait_readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(patience_.count())) == 1;
  }

  std::chrono::milliseconds patience_;
  int listener_ = -1;
  int connection_ = -1;
  unsigned short port_ = 0;
};

/// Collects what a client passes to its error callback (a plain function, hence one global log).
class ErrorLog {
 public:
  static ErrorLog& instance() {
    static ErrorLog log;
    return log;
  }
  static void record(const std::string& message) {
    ErrorLog& log = instance();
    std::lock_guard<std::mutex> lock(log.mutex_);
    log.messages_.push_back(message);
    log.threads_.push_back(std::this_thread::get_id());
    log.changed_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    threads_.clear();
  }
  /// The messages once there are at least `count` of them (or what came within `limit`).
  std::vector<std::string> wait_for(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::vector<std::thread::id> threads_;
};

}  // namespace vorn::test
