// One end of a relayed connection: its socket and the bytes it has sent
// that nobody has read yet.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "os/socket.h"

namespace cacheproxy {

// A read from a side that closed, or a header line over the limit.
struct ConnectionEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RelaySide {
 public:
  static constexpr std::size_t kMaxBuffer = 64 * 1024;

  RelaySide(os::Socket socket, std::size_t capacity)
      : socket_(std::move(socket)), buf_(new char[capacity]), capacity_(capacity) {}

  os::Socket& socket() { return socket_; }
  const os::Socket& socket() const { return socket_; }

  std::string_view Buffered() const { return {buf_.get() + begin_, end_ - begin_}; }
  void Consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Receives once into the buffer (growing it when full). False when the
  // peer has closed or the socket failed; the side is then at its end.
  bool Fill();
  // Open while the peer has not closed, or bytes it sent remain unread.
  bool Open() const { return !eof_ || begin_ != end_; }
  bool PeerClosed() const { return eof_; }
  // The peer closed (or failed) as seen by a read that went around the buffer.
  void MarkClosed() { eof_ = true; }

  // For a far side connected on demand: `connect` makes the connection and
  // says whether it was made, `close` closes it for Forget. Until then the
  // side is not read.
  void ConnectLater(std::function<bool()> connect, std::function<void()> close) {
    connect_ = std::move(connect);
    close_ = std::move(close);
  }
  bool Connecting() const { return connect_ && !connected_; }
  // Whether Forget can replace the connection with a new one.
  bool Reconnects() const { return bool(connect_); }
  // Makes a connection left for later; false when it could not be made, and
  // the side then counts as closed. True for a side connected from the start.
  bool Reach();
  // A side connected on demand whose peer has closed: its socket is closed,
  // what it sent is dropped, and the next Reach connects again. False (and
  // nothing changes) for a side connected from the start.
  bool Forget();
  // No room left for another receive.
  bool Full() const { return begin_ == 0 && end_ == capacity_; }

  void Write(std::string_view bytes) { socket_.SendAll(bytes.data(), bytes.size()); }
  // Writes every buffered byte to another side and consumes it.
  void MoveBufferedTo(RelaySide& other);
  // Receives straight into the buffer's free space, at most `limit` bytes.
  std::size_t ReceiveChunk(std::size_t limit);

 private:
  // Moves what is unread to the buffer's start when the end has no room.
  void Compact();

  os::Socket socket_;
  // Not zeroed: only what a receive wrote is ever read.
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool unreachable_ = false;
  bool connected_ = false;
  std::function<bool()> connect_;
  std::function<void()> close_;
};

}  // namespace cacheproxy
