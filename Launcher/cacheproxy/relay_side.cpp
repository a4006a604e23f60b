/*
 * Buffers what one socket of a relayed connection receives, between begin_ and end_ of a heap
 * buffer that Fill can grow by doubling up to kMaxBuffer and that Compact slides back to the
 * start. A side set up with ConnectLater is connected only by Reach, and Forget can drop that
 * connection so that Reach makes a new one. Reads set eof_, which Open and PeerClosed report.
 */
#include "relay_side.h"

#include <algorithm>
#include <cstring>

namespace cacheproxy {

void RelaySide::Compact() {
  // Slides only when the end has been reached and the front has free space; otherwise a receive at
  // end_ still has room, or sliding would gain none.
  if (begin_ == 0 || end_ < capacity_) return;
  std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

bool RelaySide::Fill() {
  if (eof_) return false;
  Compact();
  if (end_ == capacity_) {
    // Only a SOCKS request with its long fields needs more room; a peer that
    // floods a side nobody reads yet is cut off.
    if (capacity_ >= kMaxBuffer) throw ConnectionEnded("too much unread data");
    // The buffer doubles: 4096 bytes become 8192, and so on up to 65536, past which the throw
    // above applies.
    std::size_t grown = std::min(capacity_ * 2, kMaxBuffer);
    std::unique_ptr<char[]> bigger(new char[grown]);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    capacity_ = grown;
  }
  std::ptrdiff_t n = socket_.Recv(buf_.get() + end_, capacity_ - end_);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  end_ += std::size_t(n);
  return true;
}

bool RelaySide::Reach() {
  if (connect_ && !connected_ && !unreachable_) {
    connected_ = connect_();
    unreachable_ = !connected_;
    if (unreachable_) eof_ = true;
  }
  return !unreachable_;
}

bool RelaySide::Forget() {
  if (!connect_) return false;
  close_();
  begin_ = end_ = 0;
  eof_ = false;
  connected_ = false;
  return true;
}

std::size_t RelaySide::ReceiveChunk(std::size_t limit) {
  if (eof_) return 0;
  Compact();
  std::size_t room = std::min(limit, capacity_ - end_);
  if (room == 0) return 0;
  // Returns 0 both when there is no room and at end of stream; PeerClosed tells the two apart.
  std::ptrdiff_t n = socket_.Recv(buf_.get() + end_, room);
  if (n <= 0) {
    eof_ = true;
    return 0;
  }
  end_ += std::size_t(n);
  return std::size_t(n);
}

void RelaySide::MoveBufferedTo(RelaySide& other) {
  std::string_view data = Buffered();
  if (data.empty()) return;
  other.Write(data);
  Consume(data.size());
}

}  // namespace cacheproxy
