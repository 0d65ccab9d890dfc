/*
 * Forwards MQTT packets between clients and a broker on loopback, and can cut all connections for
 * a while, on request or after a chosen packet. One thread runs serve, which accepts clients and
 * calls pump to pass on and count whole packets. Rules, counts and the cut request are shared with
 * callers under the mutex, and a byte in the wake pipe ends a poll early. pump and cut_now only
 * request a cut; serve carries it out at the top of its loop.
 */
#include "support/relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace testing_support {

struct Relay::Pipe {
  int fd[2] = {-1, -1};    // [ToBroker]: the client side we read from; [ToClient]: the broker side
  std::string pending[2];  // bytes read that do not yet form a whole packet
};

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Length of the first whole packet in `bytes`, or 0 when it is not complete.
std::size_t whole_packet(const std::string& bytes) {
  // The length field has up to four bytes of seven bits each, lowest first, with the top bit set
  // when another follows. For 30 80 01, remaining is 128 and pos ends at 2, so the packet takes 2
  // + 1 + 128 = 131 bytes.
  std::size_t remaining = 0, pos = 1;
  for (int shift = 0; shift < 28; shift += 7, ++pos) {
    if (pos >= bytes.size()) return 0;
    const auto b = static_cast<unsigned char>(bytes[pos]);
    remaining |= static_cast<std::size_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      const std::size_t total = pos + 1 + remaining;
      return bytes.size() >= total ? total : 0;
    }
  }
  throw std::runtime_error("relay: malformed MQTT remaining length");
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  fd = -1;
}

}  // namespace

Relay::Relay(int target_port) : target_port_(target_port) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: pipe failed");
  open_listener();
  thread_ = std::thread([this] { serve(); });
}

Relay::~Relay() {
  stopping_ = true;
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
  // The thread uses the pipes without a lock, so it must have ended before close_all deletes them.
  thread_.join();
  close_all();
  close_fd(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Relay::open_listener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // With port_ 0 the kernel picks a free port. getsockname reports it and port_ keeps it, so the
  // listener returns on the same port after a cut.
  sockaddr_in addr = loopback(port_);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(std::string("relay: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
}

void Relay::cut_when(const CutRule& rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(rule);
}

void Relay::cut_now(std::chrono::milliseconds down) {
  {
    std::lock_guard lock(mutex_);
    cut_requested_ = true;
    requested_down_ = down;
  }
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
}

int Relay::packets(Direction direction, PacketType type) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<int>(direction)][static_cast<int>(type)];
}

void Relay::close_all() {
  for (Pipe* p : pipes_) {
    close_fd(p->fd[0]);
    close_fd(p->fd[1]);
    delete p;
  }
  pipes_.clear();
}

bool Relay::pump(Pipe& pipe, Direction direction) {
  const int d = static_cast<int>(direction);
  char buf[65536];
  const ssize_t n = ::recv(pipe.fd[d], buf, sizeof buf, 0);
  if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
  std::string& pending = pipe.pending[d];
  pending.append(buf, static_cast<std::size_t>(n));
  while (std::size_t size = whole_packet(pending)) {
    // The packet is sent on before it is counted, so the packet that triggers a rule is forwarded
    // ahead of the cut.
    if (!send_all(pipe.fd[1 - d], pending.data(), size)) return false;
    const int type = static_cast<unsigned char>(pending[0]) >> 4;
    pending.erase(0, size);
    std::lock_guard lock(mutex_);
    const int seen = ++counts_[d][type];
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      // Only an exact match fires, and the rule is then removed. A count of 2 means the second
      // such packet in that direction, counted across connections.
      if (static_cast<int>(it->direction) == d && static_cast<int>(it->type) == type && it->count == seen) {
        cut_requested_ = true;
        requested_down_ = it->down;
        rules_.erase(it);
        return true;  // the rest of what was read is dropped with the connection
      }
    }
  }
  return true;
}

void Relay::serve() {
  while (!stopping_) {
    {
      std::unique_lock lock(mutex_);
      if (cut_requested_) {
        cut_requested_ = false;
        down_until_ = std::chrono::steady_clock::now() + requested_down_;
        // The sockets are this thread's own, so closing them needs no lock. Until down_until_
        // passes, new clients are refused.
        lock.unlock();
        close_all();
        close_fd(listen_fd_);
        ++cuts_;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (listen_fd_ < 0 && now >= down_until_) open_listener();

    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    const std::size_t first_pipe = fds.size();
    for (Pipe* p : pipes_) {
      fds.push_back({p->fd[0], POLLIN, 0});
      fds.push_back({p->fd[1], POLLIN, 0});
    }
    int timeout = 50;
    if (listen_fd_ < 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(down_until_ - now).count();
      // Wakes when the listener is due, after 50 ms at most: 20 ms left gives 20, and 0 becomes 1
      // so that the loop does not spin.
      timeout = static_cast<int>(std::max<long long>(1, std::min<long long>(left, 50)));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;

    if (fds[0].revents) {
      char drain[64];
      // The pipe is non-blocking, so read fails once it is empty. Bytes left in it would make
      // later polls return at once.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (listen_fd_ >= 0 && fds[1].revents & POLLIN) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(target_port_);
        if (broker >= 0 && ::connect(broker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          const int one = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          ::setsockopt(broker, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          auto* p = new Pipe;
          p->fd[0] = client;
          p->fd[1] = broker;
          pipes_.push_back(p);
          ++connections_;
        } else {
          int c = client, b = broker;
          close_fd(c);
          close_fd(b);
        }
      }
    }
    // The pipes as they were when poll started; a cut ends the pass.
    std::vector<Pipe*> ended;
    // Pipe i has two entries from first_pipe on: with the listener open, first_pipe is 2 and the
    // broker side of pipe 1 is fds[5]. Pipes accepted above were appended, so the older indexes
    // still match.
    for (std::size_t i = 0; i < (fds.size() - first_pipe) / 2; ++i) {
      Pipe* p = pipes_[i];
      bool alive = true;
      for (int d = 0; d < 2 && alive; ++d) {
        if (fds[first_pipe + 2 * i + d].revents & (POLLIN | POLLHUP | POLLERR)) {
          alive = pump(*p, static_cast<Direction>(d));
        }
        std::lock_guard lock(mutex_);
        if (cut_requested_) break;
      }
      if (!alive) ended.push_back(p);
      std::lock_guard lock(mutex_);
      if (cut_requested_) break;
    }
    // Ended pipes are removed only after the pass, as erasing one earlier would shift pipes_
    // against fds.
    for (Pipe* p : ended) {
      close_fd(p->fd[0]);
      close_fd(p->fd[1]);
      std::erase(pipes_, p);
      delete p;
    }
  }
}

}  // namespace testing_support
