#pragma once
// Job control with tools that each lead a process group of their own (so that the program's end
// can kill a tool with every helper it started): a terminal's stop (Ctrl-Z, or a read or write
// from the background) reaches the program's group only, so the program passes it on to its
// tools, and the continue as well.

namespace quillow {

// From now on SIGTSTP, SIGTTIN and SIGTTOU stop the running tools' groups, then the program as the
// signal's default action stops it (so not when the kernel discards the stop, in an orphaned
// process group: the tools then go on at once); no tool starts in between. SIGCONT continues the
// running tools' groups, also after a SIGSTOP, which the program cannot catch. A stop signal that
// the process was started with ignored stays ignored. Once per process; later calls do nothing.
void stop_the_tools_with_the_program();

}  // namespace quillow
