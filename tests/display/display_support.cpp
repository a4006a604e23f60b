// cpp-httplib before X11's headers, whose macros clash with its names.
#include <httplib.h>
// clang-format off
#include "display_support.h"
// clang-format on

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

namespace display {

// Polls pred, running the GUI loop and sleeping 10 ms between checks. Past the deadline it asks
// pred once more, so a condition that came true during the last pump still counts.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    Platform().app.ProcessMessages();
    g_usleep(10000);
  }
  return true;
}

namespace {

namespace fs = std::filesystem;

// Reads the whole /proc file of this pid. A process that is gone, or a file that cannot be read,
// yields an empty string.
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A zombie holds no file; one that init has not reaped yet would otherwise
// look alive for as long as it stays.
bool Running(pid_t pid) {
  // The state letter comes one space after the ")" that closes the command name. rfind is used
  // because the name may itself contain ")": in "12 (a) b) Z 1", end is the last ")" and stat[end
  // + 2] is 'Z'.
  std::string stat = ProcFile(pid, "stat");
  std::size_t end = stat.rfind(')');
  // An empty stat (the process has gone) finds no ")" and counts as not running.
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Everything the test started runs with its own HOME, also what left the
// test's process group (the detached scripts start new sessions), so the
// environment finds them all.
std::vector<pid_t> ProcessesWithHome(const fs::path& home) {
  // The whole variable must match, so a home "/tmp/x" does not match a process whose HOME is
  // "/tmp/x2".
  const std::string wanted = "HOME=" + home.string();
  std::vector<pid_t> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries of /proc are processes. Entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    // The test's own process is never listed, so EndProcessesAndRemove never sends SIGKILL to
    // itself.
    if (pid == getpid()) continue;
    std::istringstream environment(ProcFile(pid, "environ"));
    // environ holds its variables separated by NUL bytes.
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == wanted) {
        if (Running(pid)) found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// What still has its working folder or an open file under home.
std::string Holders(const fs::path& home) {
  std::string holders;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    // Matches the cwd as a path prefix. A link that cannot be read gives an empty path and matches
    // nothing.
    bool holds =
        fs::read_symlink(entry.path() / "cwd", link_ec).string().rfind(home.string(), 0) == 0;
    for (const fs::directory_entry& fd : fs::directory_iterator(entry.path() / "fd", link_ec))
      holds = holds || fs::read_symlink(fd.path(), link_ec).string().rfind(home.string(), 0) == 0;
    if (holds) {
      // cmdline separates the arguments with NUL, and c_str() stops at the first NUL, so only the
      // program's path is shown.
      std::string command = ProcFile(std::stoi(entry.path().filename().string()), "cmdline");
      holders += " " + entry.path().filename().string() + " (" + command.c_str() + ")";
    }
  }
  return holders.empty() ? " nothing that is still running" : holders;
}

}  // namespace

void EndProcessesAndRemove(const fs::path& home) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Repeats the scan, SIGKILL and a 20 ms sleep until no running process has this HOME, for at
  // most 10 s.
  for (std::vector<pid_t> left; !(left = ProcessesWithHome(home)).empty();) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << "processes of " << home << " outlived SIGKILL:" << Holders(home) << "\n";
      break;
    }
    for (pid_t pid : left) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);  // the test's own children are reaped here
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A process that ended a moment ago may still be closing its files.
  std::error_code ec;
  // Up to 50 tries 100 ms apart, about 5 s. A home that does not exist is removed without error,
  // so the first call in SetUp returns at once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    ec.clear();
    fs::remove_all(home, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cerr << "cannot remove " << home << " (" << ec.message() << "), held by" << Holders(home)
            << "\n";
}

// Unlike WaitUntil, it always runs for the full ms.
void Pump(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    Platform().app.ProcessMessages();
    g_usleep(10000);
  }
}

unsigned long Xid(const seam::Window& window) {
  // Window::Id is taken as a GtkWidget pointer. A widget that has no GdkWindow yet gives xid 0.
  GtkWidget* w = reinterpret_cast<GtkWidget*>(window.Id());
  GdkWindow* g = gtk_widget_get_window(w);
  return g ? gdk_x11_window_get_xid(g) : 0;
}

seam::Rect XGeometry(unsigned long xid) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWindowAttributes a{};
  XGetWindowAttributes(d, xid, &a);
  int x = 0, y = 0;
  ::Window child;
  // The attributes' x and y are relative to the parent, for example a window manager's frame, so
  // the origin is translated to the root window to get the screen position.
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

bool XMapped(unsigned long xid) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWindowAttributes a{};
  XGetWindowAttributes(d, xid, &a);
  // IsViewable needs the window and all its ancestors mapped; IsUnviewable counts as not mapped.
  return a.map_state == IsViewable;
}

bool SystemTrayPresent() {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Only screen 0's tray selection is checked.
  return XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

seam::Color ScreenPixel(int x, int y) {
  // A 1x1 grab of the root window: bytes 0 to 2 are red, green and blue. A failed grab returns a
  // default Color.
  GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!p) return {};
  const guchar* px = gdk_pixbuf_read_pixels(p);
  seam::Color c{px[0], px[1], px[2]};
  g_object_unref(p);
  return c;
}

int Sh(const std::string& command) {
  int status = std::system(command.c_str());
  // A command ended by a signal gives -1 rather than a status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShOut(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[512];
    // Only the first line, at most 511 bytes, is kept. A failed popen gives an empty string.
    if (fgets(buf, sizeof buf, f)) out = buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int ShPumping(const std::string& command, int timeout_ms) {
  // Sh runs on its own thread so this process's GUI loop keeps running while the command waits.
  // After timeout_ms, result.get() still blocks until the command ends; the timeout only bounds
  // the pumping.
  auto result = std::async(std::launch::async, [command] { return Sh(command); });
  WaitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            timeout_ms);
  return result.get();
}

void Screenshot(const std::string& name) {
  if (const char* shots = std::getenv("LAUNCHER_SHOTS"))
    Sh(std::string("import -window root '") + shots + "/" + name + ".png'");
}

bool FocusWindowNamed(const std::string& name, int timeout_ms) {
  // A window just mapped may not take the focus yet (BadMatch): try again.
  return WaitUntil(
      [&] {
        // The name is anchored as a regular expression. The status is 0 only once a visible window
        // was found and focused.
        return Sh("xdotool search --onlyvisible --name '^" + name +
                  "$' windowfocus --sync >/dev/null 2>&1") == 0;
      },
      timeout_ms);
}

// ---- pages

struct PageServer::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  // Keyed by the exact request path. httplib's path carries no query, so "/game?wd_entergame=1" is
  // served and counted as "/game".
  std::map<std::string, std::pair<int, std::string>> pages;  // status, page
  // Counts every request, including those answered with 404, because the count is raised before
  // the lookup.
  std::map<std::string, int> counts;
};

PageServer::PageServer(int port) : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->counts[req.path]++;
    auto it = impl_->pages.find(req.path);
    if (it == impl_->pages.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.first;
    // no-store makes the browser fetch again on each load, so every try reaches the counts.
    res.set_header("Cache-Control", "no-store");
    res.set_content(it->second.second, "text/html; charset=utf-8");
  });
  // One request per connection: each load opens connections of its own.
  impl_->server.set_keep_alive_max_count(1);
  // bind_to_any_port returns the chosen port. A fixed port that cannot be bound leaves port at 0,
  // which a test can compare against the port it asked for.
  if (port == 0)
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  else if (impl_->server.bind_to_port("127.0.0.1", port))
    impl_->port = port;
  // The thread uses impl_ through this; the destructor joins it before impl_ goes.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

PageServer::~PageServer() {
  // A stop before the listening thread has started would not reach it.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  impl_->server.stop();
  impl_->thread.join();
}

void PageServer::Put(const std::string& path, const std::string& html, int status) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replacing a path's page takes effect from the next request on.
  impl_->pages[path] = {status, html};
}

int PageServer::port() const { return impl_->port; }

std::string PageServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int PageServer::Requests(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // operator[] gives 0 for a path never requested, and inserts it.
  return impl_->counts[path];
}

// ---- SOCKS4

namespace {

// Loops over short reads. Returns false on end of stream or error, with the buffer then only
// partly filled.
bool ReadFull(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

// Copies in both directions until either side closes or fails, a write is short, or 30 s pass with
// no traffic.
void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (poll(fds, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) return;
      if (write(fds[1 - i].fd, buf, std::size_t(n)) != n) return;
    }
  }
}

}  // namespace

// sin_port stays 0, so the system picks the port; getsockname reads it back. The accept thread
// polls every 100 ms so it sees stopping_ soon. Each client gets its own worker thread.
Socks4Server::Socks4Server() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener_, 64);
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      workers_.emplace_back([this, client] { Serve(client); });
    }
  });
}

Socks4Server::~Socks4Server() {
  // Accepting stops first so workers_ no longer grows. Shutting down the open sockets then makes
  // blocked reads and polls in Relay return, so the joins can finish.
  stopping_ = true;
  accept_thread_.join();
  close(listener_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
}

void Socks4Server::Track(int fd, bool open) {
  std::lock_guard<std::mutex> lock(mu_);
  if (open)
    open_.insert(fd);
  else
    open_.erase(fd);
}

int Socks4Server::Connects() { return connects_.load(); }

// SOCKS4 and 4a: version 4, command 1, port, address, user id, and for 4a
// (address 0.0.0.x) the host name.
void Socks4Server::Serve(int client) {
  Track(client, true);
  unsigned char head[8];
  std::string host;
  // head[0] is the version, head[1] the command, head[2..3] the port in network order, head[4..7]
  // the address. The loop that follows skips the user id up to its NUL.
  if (ReadFull(client, head, 8) && head[0] == 4 && head[1] == 1) {
    char c;
    while (ReadFull(client, &c, 1) && c != 0) {
    }
    // SOCKS4a marks a named host with the address 0.0.0.x, where x is not 0.
    bool named = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
    if (named)
      while (ReadFull(client, &c, 1) && c != 0) host += c;
    else
      host = std::to_string(head[4]) + "." + std::to_string(head[5]) + "." +
             std::to_string(head[6]) + "." + std::to_string(head[7]);
  }
  int server = -1;
  // Only loopback destinations are connected. Any other host, or a malformed request that leaves
  // host empty, is refused.
  if (host == "127.0.0.1" || host == "localhost") {
    server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port bytes are already in network order, so they are copied as they are.
    std::memcpy(&addr.sin_port, head + 2, 2);
    Track(server, true);
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(server);
      server = -1;
    }
  }
  // Byte 1 is 0x5A for granted or 0x5B for refused; the other bytes stay zero.
  unsigned char reply[8] = {0, static_cast<unsigned char>(server >= 0 ? 0x5A : 0x5B)};
  if (write(client, reply, 8) == 8 && server >= 0) {
    // Counts only connections that were granted and relayed.
    connects_++;
    Relay(client, server);
  }
  if (server >= 0) {
    Track(server, false);
    close(server);
  }
  Track(client, false);
  close(client);
}

}  // namespace display
