#pragma once
// Signals that the program acts on with locks and waits, which no signal handler may take: the
// handler only notes the signal and writes a byte to a pipe, and a thread of its own, woken by
// the pipe, does the work.
namespace quillow {

// Opens `wake_pipe` (close-on-exec; its write end non-blocking, so that a handler never waits on
// a full pipe, which means the follower has been woken already) and starts `follow` on a thread
// of its own. False when either cannot be had: the signals then keep their default actions.
bool start_signal_follower(int (&wake_pipe)[2], void (*follow)());

// Installs `handler` for `signal_number`, restarting the calls that it interrupts.
void catch_signal(int signal_number, void (*handler)(int));
// The same, unless the process was started with the signal ignored (nohup): that choice of
// whoever started us stays.
void catch_unless_ignored(int signal_number, void (*handler)(int));

}  // namespace quillow
