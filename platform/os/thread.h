// Native threads with a chosen stack size, for the proxy's one thread per
// connection: with small stacks a thousand of them fit a 32-bit process.
#pragma once

#include <cstddef>
#include <functional>

namespace os {

// Runs fn on a new detached thread whose stack reserves stack_size bytes.
// False when the thread could not be started (fn is then not run).
// fn must not let an exception escape.
bool StartDetachedThread(std::function<void()> fn, std::size_t stack_size);

// Makes the calling thread's disk access yield to everyone else's, for
// housekeeping that must not slow what the user waits for.
void LowerThreadIoPriority();

}  // namespace os
