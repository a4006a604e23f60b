/*
 * Provides the shared call log and the platform's lookups of live fake objects. Log guards its
 * entry list with a mutex. Starting and Contains scan the copy returned by Entries, so they do not
 * hold the lock while scanning. Lookups by name throw std::out_of_range when no live object of
 * that name is registered, so a test fails with a message instead of dereferencing null.
 */
#include "fake/fake_platform.h"

#include <stdexcept>

namespace fake {
namespace {

// Returns a reference to the registered object; the maps hold only pointers that the objects add
// and remove themselves.
template <typename T>
T& Lookup(const std::map<std::string, T*>& objects, const std::string& name) {
  auto it = objects.find(name);
  if (it == objects.end()) throw std::out_of_range("no fake object " + name);
  return *it->second;
}

}  // namespace

// ---- Log

void Log::Add(std::string entry) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Log::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<std::string> Log::Starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : Entries())
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

bool Log::Contains(const std::string& entry) const {
  for (const std::string& e : Entries())
    if (e == entry) return true;
  return false;
}

void Log::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

// ---- Platform

Platform::Platform() = default;
Platform::~Platform() = default;

// ---- Platform: lookups

FakeWindow& Platform::Form(const std::string& name) { return Lookup(forms_, name); }
FakeImage& Platform::Image(const std::string& name) { return Lookup(images_, name); }
std::vector<std::string> Platform::ImageNames() const {
  std::vector<std::string> names;
  for (const auto& entry : images_) names.push_back(entry.first);
  return names;
}
FakeLabel& Platform::Label(const std::string& name) { return Lookup(labels_, name); }
FakeBrowser& Platform::Browser(const std::string& name) { return Lookup(browsers_, name); }
FakeMenu& Platform::Menu(const std::string& name) { return Lookup(menus_, name); }

FakeTimer& Platform::Timer(int number) {
  // at() throws std::out_of_range for a number past the list. A slot that is still in the list but
  // null belongs to a destroyed timer.
  FakeTimer* t = timers_.at(static_cast<std::size_t>(number));
  if (!t) throw std::out_of_range("timer destroyed");
  return *t;
}

FakeSink& Platform::Sink() {
  if (!sink_) throw std::out_of_range("no sink window");
  return *sink_;
}

bool Platform::Filter(const seam::Message& message) {
  bool handled = false;
  // handled starts false, so with no filter installed every message reports unhandled.
  if (message_filter) message_filter(message, handled);
  return handled;
}

}  // namespace fake
