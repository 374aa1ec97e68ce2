#pragma once
// GTK and WebKit are touched on the main thread only; everything else posts its work there.
#include <functional>

namespace quillow::shell {

// Records the calling thread as the main thread (done once when the shell is built).
void mark_main_thread();
bool is_main_thread();

// Runs `work` on the main thread's event loop, in the order of posting. Callable from any
// thread; the closure is freed on the main thread once it has run.
void post_to_main(std::function<void()> work);

}  // namespace quillow::shell
