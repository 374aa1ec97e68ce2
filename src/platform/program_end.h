#pragma once
// The end of the program's work, when the program ends while a job runs: the job's tools are
// stopped first, so that none goes on writing, then what the job leaves is removed.
#include <chrono>

namespace quillow {

// Long enough for a killed tool to exit, short enough that the program's end is never stuck
// behind one that cannot (a hung file system).
inline constexpr std::chrono::seconds kToolEndBound{5};

// Kills every running child with the helpers it started (platform/process.h) and waits until
// each has exited, then removes the exports in flight, the running jobs' work folders and the
// temporary files of the program's other work (platform/end_register.h). Nothing starts or is
// made afterwards. Safe to call from any thread, more than once; a second caller waits until
// the first is done.
void end_program_work() noexcept;

// From now on SIGTERM, SIGINT, SIGHUP and SIGQUIT end the program's work and then end the
// process as the signal itself would have, so that its exit status still names the signal. A
// second signal while the work ends waits for it. A signal that the process was started with
// ignored (nohup) stays ignored. A terminal's stop, too, reaches the running tools
// (platform/job_control.h).
void end_program_work_on_ending_signals();

}  // namespace quillow
