#include "relay_side.h"

#include <algorithm>
#include <cstring>

#include "http_message.h"

namespace cacheproxy {

bool RelaySide::Fill() {
  if (eof_) return false;
  if (begin_ > 0 && end_ == capacity_) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // Only a SOCKS request with its long fields needs more room; a peer that
    // floods a side nobody reads yet is cut off.
    if (capacity_ >= kMaxBuffer) throw ConnectionEnded("too much unread data");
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
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == capacity_ && begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  std::size_t room = std::min(limit, capacity_ - end_);
  if (room == 0) return 0;
  std::ptrdiff_t n = socket_.Recv(buf_.get() + end_, room);
  if (n <= 0) {
    eof_ = true;
    return 0;
  }
  end_ += std::size_t(n);
  return std::size_t(n);
}

std::string RelaySide::ReadLine(std::size_t max_line) {
  std::string line;
  for (;;) {
    std::string_view data = Buffered();
    std::size_t before = data.size();
    LineStatus status = TakeLine(data, line, max_line);
    Consume(before - data.size());
    if (status == LineStatus::kLine) return line;
    if (status == LineStatus::kTooLong) throw ConnectionEnded("header line too long");
    if (!Fill()) throw ConnectionEnded("connection closed inside a header block");
  }
}

void RelaySide::MoveBufferedTo(RelaySide& other) {
  std::string_view data = Buffered();
  if (data.empty()) return;
  other.Write(data);
  Consume(data.size());
}

}  // namespace cacheproxy
