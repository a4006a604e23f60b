// Helpers of the display tests: the backend the suite runs on, waiting with
// the GUI loop running, X11 facts about windows, XTest input (xdotool), a
// page server and a SOCKS4 server on loopback.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "seam/platform.h"

namespace display {

// The platform of the suite, opened once by main.
seam::Platform& Platform();

// Runs the GUI loop until pred holds or timeout_ms pass; pred's last value.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 10000);
// Runs the GUI loop for this long.
void Pump(int ms);

unsigned long Xid(const seam::Window& window);
// The window's rectangle on the screen as the X server has it.
seam::Rect XGeometry(unsigned long xid);
bool XMapped(unsigned long xid);
// A system tray (XEmbed) owns the screen's tray selection.
bool SystemTrayPresent();
// The colour of a screen pixel as the X server shows it (composited).
seam::Color ScreenPixel(int x, int y);

// Runs a shell command; its exit status.
int Sh(const std::string& command);
// The first line a command prints.
std::string ShOut(const std::string& command);
// Gives the keyboard focus to the visible window with this name, once it is
// there (xdotool windowfocus); false after timeout_ms.
bool FocusWindowNamed(const std::string& name, int timeout_ms = 10000);
// Runs a command on a helper thread while the GUI loop runs; its status.
int ShPumping(const std::string& command, int timeout_ms = 20000);
// Ends every process that runs with HOME set to this folder (a launcher, the
// WebKit processes under it, the scripts it started in sessions of their
// own) and waits until they have gone, then removes the folder. A folder
// still busy after a few tries is reported on stderr with what holds it;
// a test never fails on its clean-up.
void EndProcessesAndRemove(const std::filesystem::path& home);

// Saves the screen as NAME.png in the folder LAUNCHER_SHOTS names, if any.
void Screenshot(const std::string& name);

// Pages on loopback: a path answers with a page (and its status); any other
// path with 404; every request is counted. Port 0: the system picks one.
class PageServer {
 public:
  explicit PageServer(int port = 0);
  ~PageServer();
  void Put(const std::string& path, const std::string& html, int status = 200);
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path);
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A SOCKS4 server that relays and records the destination of every
// CONNECT it is asked for.
class Socks4Server {
 public:
  Socks4Server();
  ~Socks4Server();
  std::uint16_t port() const { return port_; }
  int Connects();

 private:
  void Serve(int client);
  void Track(int fd, bool open);
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connects_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::set<int> open_;
};

}  // namespace display
