/*
 * Records which thread is the main one in an atomic, and posts each closure to GLib's default main
 * loop as a one-shot idle source that owns a heap copy of it.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace quillow::shell {
namespace {

// Holds a default id until mark_main_thread runs; a default id matches no running thread, so
// is_main_thread is false everywhere before then.
std::atomic<std::thread::id> g_main_thread{};

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), free_work);
}

}  // namespace quillow::shell
