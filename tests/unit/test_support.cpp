/*
 * Implements the shared helpers: temporary folders and whole-file reads and writes, version map
 * bytes built with zlib, socket reads bounded by timeouts, a SOCKS4 client, and the Origin server.
 * Origin runs one accept thread that starts a worker thread for each connection. All these threads
 * share the counters, the record of received bytes and the list of open sockets under one mutex.
 * The destructor sets stopping_, shuts down the open sockets and interrupts the accept before
 * joining every thread.
 */
#include "test_support.h"

#include <zlib.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace test {

// The 4-byte prefix is written lowest byte first. A declared value is cut to 32 bits, so a test
// can state a length other than the text's; for example, 5 gives 05 00 00 00.
std::string VersionMapBytes(const std::string& text, std::optional<std::int64_t> declared) {
  // compressBound is the most one compress call can write; compress then sets size to the real
  // length, and z is cut to it.
  uLongf size = compressBound(uLong(text.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           uLong(text.size()));
  z.resize(size);
  std::uint32_t n = std::uint32_t(declared.value_or(std::int64_t(text.size())));
  std::string out;
  for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xFF);
  return out + z;
}

TempDir::TempDir() {
  // The counter keeps names apart within one process even in the same clock tick; the clock-seeded
  // random part varies names between runs.
  static std::atomic<int> counter{0};
  std::mt19937 rng(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  auto dir = std::filesystem::temp_directory_path() /
             ("launcher-test-" + std::to_string(rng()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  path_ = dir.string();
  // The trailing separator lets File join relative names by plain concatenation.
  path_ += char(std::filesystem::path::preferred_separator);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files left by a test must not keep the folder alive on Windows.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  // Every error goes to ec, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

// The relative name is appended as given and may contain separators of its own; WriteFile creates
// any folders it names.
std::string TempDir::File(const std::string& relative) const { return path_ + relative; }
void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  WriteFile(File(relative), bytes);
}
std::string TempDir::Read(const std::string& relative) const { return ReadFile(File(relative)); }

void WriteFile(const std::string& path, const std::string& bytes) {
  // Missing parent folders are created before the file is opened and truncated.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // A file that could not be opened streams nothing, so the result is an empty string.
  s << f.rdbuf();
  return s.str();
}

void SetReadOnly(const std::string& path, bool read_only) {
#ifdef _WIN32
  // On Windows only the read-only attribute is toggled, the other attributes are kept, and the
  // function returns before the POSIX code.
  DWORD attr = GetFileAttributesA(path.c_str());
  SetFileAttributesA(path.c_str(), read_only ? attr | FILE_ATTRIBUTE_READONLY
                                             : attr & ~DWORD(FILE_ATTRIBUTE_READONLY));
  return;
#endif
  using std::filesystem::perms;
  // On POSIX, write permission is added or removed for owner, group and others together.
  std::filesystem::permissions(
      path, perms::owner_write | perms::group_write | perms::others_write,
      read_only ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add);
}

std::string ReadUntilClosed(os::Socket& s, int timeout_ms) {
  std::string out;
  char buf[65536];
  // Each wait has its own timeout, so reading goes on as long as data keeps coming. A wait
  // returning 0, an end of stream or an error stops it.
  while (os::WaitReadable({&s}, timeout_ms) != 0) {
    std::ptrdiff_t n = s.Recv(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}

std::string ReadExactly(os::Socket& s, std::size_t n, int timeout_ms) {
  std::string out;
  char buf[65536];
  while (out.size() < n && os::WaitReadable({&s}, timeout_ms) != 0) {
    // At most the missing count is asked for, so no byte past n is taken from the socket.
    std::ptrdiff_t got = s.Recv(buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, std::size_t(got));
  }
  return out;
}

bool ClosedWithoutData(os::Socket& s, int timeout_ms) {
  // A timeout means the peer has neither closed nor sent, so the result is false. A byte that does
  // arrive is consumed, and the result is also false.
  if (os::WaitReadable({&s}, timeout_ms) == 0) return false;
  char c;
  return s.Recv(&c, 1) <= 0;
}

Response ReadResponse(os::Socket& s) {
  Response r;
  // One byte is read at a time, so nothing past the blank line is taken. A close before the blank
  // line returns the partial head with no body.
  while (r.head.find("\r\n\r\n") == std::string::npos) {
    std::string c = ReadExactly(s, 1);
    if (c.empty()) return r;
    r.head += c;
  }
  // Only this exact spelling and case is found, and without it the body stays empty. stoul stops
  // at the CR after the digits.
  std::size_t cl = r.head.find("Content-Length: ");
  if (cl != std::string::npos) r.body = ReadExactly(s, std::stoul(r.head.substr(cl + 16)));
  return r;
}

// The port is written high byte first, and sscanf splits the dotted address into four bytes. The
// user id and the optional host are each NUL-terminated; whether a host makes the 4a form depends
// on the address the caller passes.
std::string Socks4Request(std::uint8_t command, std::uint16_t port, const std::string& ipv4,
                          const std::string& user_id, const std::string* host) {
  std::string r;
  r += char(4);
  r += char(command);
  r += char(port >> 8);
  r += char(port & 0xFF);
  unsigned a, b, c, d;
  std::sscanf(ipv4.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  r += char(a);
  r += char(b);
  r += char(c);
  r += char(d);
  r += user_id;
  r += '\0';
  if (host) {
    r += *host;
    r += '\0';
  }
  return r;
}

SocksReply ReadSocksReply(os::Socket& s, int timeout_ms) {
  std::string bytes = ReadExactly(s, 8, timeout_ms);
  SocksReply reply;
  // A short read leaves complete false and the defaults, including version 0xFF.
  if (bytes.size() != 8) return reply;
  // Bytes are read as unsigned, so values above 127 are not sign-extended into the port or
  // address.
  auto b = [&](int i) { return static_cast<std::uint8_t>(bytes[std::size_t(i)]); };
  reply.complete = true;
  reply.version = b(0);
  reply.code = b(1);
  reply.port = std::uint16_t(b(2) << 8 | b(3));
  reply.address = std::to_string(b(4)) + "." + std::to_string(b(5)) + "." + std::to_string(b(6)) +
                  "." + std::to_string(b(7));
  return reply;
}

os::Socket Connect(std::uint16_t port) { return os::Socket::Connect("127.0.0.1", port, 5000); }

os::Socket SocksConnect(std::uint16_t proxy_port, std::uint16_t dest_port) {
  os::Socket s = Connect(proxy_port);
  std::string req = Socks4Request(1, dest_port, "127.0.0.1");
  s.SendAll(req.data(), req.size());
  SocksReply reply = ReadSocksReply(s);
  // Only a complete reply with code 90 counts as granted; any other reply throws.
  if (!reply.complete || reply.code != 90) throw std::runtime_error("SOCKS CONNECT refused");
  return s;
}

Origin::Origin(Responder responder, const std::string& address, std::uint16_t port)
    : responder_(std::move(responder)) {
  // Listening starts here, so port() is valid as soon as the constructor returns.
  Start(false, address, port);
}

std::unique_ptr<Origin> Origin::Echo() {
  // The private constructor leaves responder_ empty, and echo mode never calls it.
  std::unique_ptr<Origin> o(new Origin());
  o->Start(true);
  return o;
}

void Origin::Start(bool echo, const std::string& address, std::uint16_t port) {
  os::InitSockets();
  listener_ = os::Socket::Listen(address, port, 64);
  // The bound endpoint gives the real port when 0 asked for any free one.
  port_ = listener_.LocalEndpoint().port;
  accept_thread_ = std::thread([this, echo] {
    for (;;) {
      os::Socket s = listener_.Accept();
      // stopping_ is checked and the worker added under the lock, so the destructor cannot miss a
      // worker started while it shuts down. An invalid socket, as after InterruptAccept, also ends
      // the loop.
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_ || !s.valid()) return;
      ++connections_;
      workers_.emplace_back(
          [this, echo, sock = std::make_shared<os::Socket>(std::move(s))]() mutable {
            ServeOne(std::move(*sock), echo);
          });
    }
  });
}

Origin::~Origin() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Shutting down each open socket wakes its worker's blocking Recv, so the joins below can
    // finish.
    for (os::Socket* s : open_) s->Shutdown();
  }
  // Wakes the blocked Accept; the loop then sees stopping_ and returns.
  listener_.InterruptAccept();
  accept_thread_.join();
  for (auto& t : workers_) t.join();
}

std::string Origin::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

int Origin::connections() {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

int Origin::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// &s is listed under the lock only when not stopping, so shutdown can reach it. It is removed
// again at the end, before s is destroyed.
void Origin::ServeOne(os::Socket s, bool echo) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    open_.push_back(&s);
  }
  std::string pending;
  char buf[65536];
  for (;;) {
    std::ptrdiff_t n = s.Recv(buf, sizeof buf);
    if (n <= 0) break;
    std::string chunk(buf, std::size_t(n));
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Every chunk is recorded before it is parsed, including partial requests and bytes of
      // connections that are later cut.
      received_ += chunk;
    }
    try {
      if (echo) {
        s.SendAll(chunk.data(), chunk.size());
        continue;
      }
      pending += chunk;
      // Handles each complete request in pending. A head ends at the first blank line, and its
      // body length comes from "Content-Length: ". If the body is still short, the loop waits for
      // more. For example, a 40-byte head with Content-Length: 5 needs 45 bytes before it is
      // erased and answered.
      for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        std::string head = pending.substr(0, end + 4);
        std::size_t body = 0;
        std::size_t cl = head.find("Content-Length: ");
        if (cl != std::string::npos) body = std::stoul(head.substr(cl + 16));
        if (pending.size() < end + 4 + body) break;
        pending.erase(0, end + 4 + body);
        {
          std::lock_guard<std::mutex> lock(mu_);
          ++requests_;
        }
        // The request is counted before the responder runs, so requests() includes one whose
        // answer closes the connection.
        std::string response = responder_(head);
        if (response.empty()) {
          s.Shutdown();
          break;
        }
        // The marker is stripped before sending, and then only the send side is shut, so the
        // client reads the whole response and then sees end of stream.
        bool close = response.ends_with(kCloseAfter);
        if (close) response.resize(response.size() - std::strlen(kCloseAfter));
        s.SendAll(response.data(), response.size());
        if (close) {
          s.ShutdownSend();
          break;
        }
      }
    } catch (...) {
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(open_, &s);
}

std::string HttpResponse(const std::string& body, const std::string& extra_headers,
                         const std::string& status) {
  // The length counts the body's bytes. extra_headers must end each of its lines with CRLF itself;
  // only the final blank line is added here.
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "\r\n" + body;
}

}  // namespace test
