#pragma once
// Exports in flight: files written beside the user's output that are to take its place once
// complete. When the process ends before one is done with (the window closes, or SIGTERM,
// SIGINT or SIGHUP arrives) the file is removed, so that no hidden half-written copy of an
// export stays in the user's folder. A tool still writing to it goes on writing to a file
// without a name, whose space comes back when the tool exits. SIGKILL cannot be caught.
#include <filesystem>

namespace quillow {

// Puts `path` on the register and returns its entry, for unregister_staged_output(). Returns -1
// when the register is full or the path too long for it; that file then stays behind when the
// process is ended.
int register_staged_output(const std::filesystem::path& path) noexcept;
// Takes the entry off the register, once its file has been renamed or removed. -1 is ignored.
void unregister_staged_output(int entry) noexcept;

// Unlinks every file on the register. Async-signal-safe. Meant for the end of the process: the
// entries it has seen are never handed out again.
void remove_staged_outputs() noexcept;

// From now on SIGTERM, SIGINT and SIGHUP remove the staged outputs and then end the process
// as the signal itself would have, so that its exit status still names the signal. A signal
// that the process was started with ignored (nohup) stays ignored.
void remove_staged_outputs_on_ending_signals();

}  // namespace quillow
