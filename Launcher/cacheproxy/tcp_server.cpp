#include "tcp_server.h"

#include <chrono>

#include "os/thread.h"

namespace cacheproxy {

void TcpConnection::Track(os::Socket* s) {
  std::lock_guard<std::mutex> lock(mu_);
  tracked_.push_back(s);
  if (server_.stopping_) s->Shutdown();
}

void TcpConnection::Untrack(os::Socket* s) {
  std::lock_guard<std::mutex> lock(mu_);
  tracked_.remove(s);
}

void TcpConnection::ChangeTracked(os::Socket* s, const std::function<void()>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  change();
  if (server_.stopping_) s->Shutdown();
}

// A socket tracked after this has run sees stopping_ set and shuts itself
// down: stopping_ is set before any connection's lock is taken here.
void TcpConnection::ShutdownAll() {
  std::lock_guard<std::mutex> lock(mu_);
  socket_.Shutdown();
  for (os::Socket* s : tracked_) s->Shutdown();
}

void TcpServer::Start(const Settings& settings) {
  os::InitSockets();
  os::RaiseDescriptorLimit();
  settings_ = settings;
  listener_ = os::Socket::Listen(settings.address, settings.port, settings.listen_queue);
  port_ = listener_.LocalEndpoint().port;
  stopping_ = false;
  listener_thread_ = std::thread([this] { AcceptLoop(); });
}

void TcpServer::Stop() {
  if (!listener_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  listener_.InterruptAccept();
  listener_thread_.join();
  std::unique_lock<std::mutex> lock(mu_);
  for (TcpConnection* c : live_) c->ShutdownAll();
  work_.notify_all();
  // Every worker has left the server behind once the count is zero.
  changed_.wait(lock, [this] { return live_.empty() && workers_ == 0; });
  lock.unlock();
  listener_.Close();
}

int TcpServer::connection_count() {
  std::lock_guard<std::mutex> lock(mu_);
  return int(live_.size());
}

void TcpServer::AcceptLoop() {
  for (;;) {
    os::Socket::AcceptError error;
    os::Socket s = listener_.Accept(&error);
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) return;
    if (!s.valid()) {
      if (error == os::Socket::AcceptError::Interrupted) return;
      // Out of descriptors or memory: the waiting connection has been
      // refused; pause until one of ours ends (or briefly) rather than
      // spinning on a listener that stays readable.
      if (error == os::Socket::AcceptError::NoResources)
        changed_.wait_for(lock, std::chrono::milliseconds(100));
      continue;
    }
    // Beyond the cap a connection is closed at once, nothing read or written.
    if (int(live_.size()) >= settings_.max_connections) continue;
    auto* connection = new TcpConnection(*this, std::move(s));
    connection->place_ = live_.insert(live_.end(), connection);
    if (idle_workers_ > int(pending_.size())) {
      pending_.push_back(connection);
      // Woken after the lock is let go, so that the worker does not wake
      // only to wait for it.
      lock.unlock();
      work_.notify_one();
      continue;
    }
    ++workers_;
    lock.unlock();
    if (!os::StartDetachedThread([this, connection] { Work(connection); },
                                 settings_.thread_stack)) {
      lock.lock();
      --workers_;
      live_.erase(connection->place_);
      delete connection;
    }
  }
}

// A worker serves its first connection, then waits a while for the next
// one: starting a thread costs more than the whole of a small request.
void TcpServer::Work(TcpConnection* connection) {
  for (;;) {
    Serve(connection);
    std::unique_lock<std::mutex> lock(mu_);
    if (idle_workers_ >= kMaxIdleWorkers || stopping_) break;
    ++idle_workers_;
    work_.wait_for(lock, kIdleWorkerLifetime, [this] { return !pending_.empty() || stopping_; });
    --idle_workers_;
    if (pending_.empty() || stopping_) break;
    connection = pending_.front();
    pending_.pop_front();
  }
  std::lock_guard<std::mutex> lock(mu_);
  --workers_;
  changed_.notify_all();
}

void TcpServer::Serve(TcpConnection* connection) {
  try {
    handler_(*connection);
  } catch (...) {
    // A failure ends this connection only.
  }
  std::lock_guard<std::mutex> lock(mu_);
  live_.erase(connection->place_);
  delete connection;  // closes the accepted socket
  changed_.notify_all();
}

}  // namespace cacheproxy
