/*
 * Keeps the GUI thread's id and an error sink in file-level state. RunOnGuiThread calls fn
 * directly on that thread; from any other thread it posts a Handoff to the default main context
 * and blocks until RunHandoff marks it done, then rethrows any exception captured there. Guarded
 * sends handler exceptions to the sink instead of letting them unwind into GLib's C callers.
 */
#include "gui_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace gtkb {
namespace {

std::thread::id gui_thread_id;
std::function<void(const std::exception&)> error_sink;

// Lives on the waiting caller's stack; error is written before done is set under mu, so the waiter
// sees it once woken.
struct Handoff {
  const std::function<void()>* fn;
  std::exception_ptr error;
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
};

gboolean RunHandoff(gpointer data) {
  auto* h = static_cast<Handoff*>(data);
  try {
    (*h->fn)();
  } catch (...) {
    h->error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(h->mu);
  h->done = true;
  h->done_cv.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

void SetGuiThread() { gui_thread_id = std::this_thread::get_id(); }

bool OnGuiThread() { return std::this_thread::get_id() == gui_thread_id; }

void RunOnGuiThread(const std::function<void()>& fn) {
  if (OnGuiThread()) {
    fn();
    return;
  }
  Handoff h{&fn, nullptr, {}, {}, false};
  g_main_context_invoke(nullptr, RunHandoff, &h);
  std::unique_lock<std::mutex> lock(h.mu);
  h.done_cv.wait(lock, [&] { return h.done; });
  if (h.error) std::rethrow_exception(h.error);
}

void SetErrorSink(std::function<void(const std::exception&)> sink) { error_sink = std::move(sink); }

void Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    if (error_sink) error_sink(e);
  } catch (...) {
    if (error_sink) error_sink(std::runtime_error("unknown error"));
  }
}

}  // namespace gtkb
