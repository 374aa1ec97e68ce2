#include "platform/staged_outputs.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quillow {
namespace {

// A signal handler may read the register at any moment, so it is a fixed table of path buffers
// whose ownership passes through an atomic state: no allocation and no lock.
enum EntryState : int {
  kFree,
  kFilling,   // its path is being written by the registering thread
  kLive,      // its path may be read
  kRemoving,  // taken by the process's end; never handed out again
};

// One job runs at a time in a process; a few entries leave room to spare.
constexpr int kEntries = 8;

struct Entry {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

Entry g_entries[kEntries];

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void remove_and_end(int signal_number) {
  remove_staged_outputs();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  // Blocked while this handler runs, so it ends the process as soon as the handler returns.
  ::raise(signal_number);
}

}  // namespace

int register_staged_output(const std::filesystem::path& path) noexcept {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kEntries; ++i) {
    int expected = kFree;
    if (!g_entries[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(g_entries[i].path, text.c_str(), text.size() + 1);
    g_entries[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_staged_output(int entry) noexcept {
  if (entry < 0 || entry >= kEntries) return;
  // An entry that the process's end has taken stays taken: its path may be being read.
  int expected = kLive;
  g_entries[entry].state.compare_exchange_strong(expected, kFree, std::memory_order_release);
}

void remove_staged_outputs() noexcept {
  for (Entry& e : g_entries) {
    int expected = kLive;
    if (e.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) ::unlink(e.path);
  }
}

void remove_staged_outputs_on_ending_signals() {
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  // A second ending signal waits, so that it cannot end the process halfway through the removal.
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace quillow
