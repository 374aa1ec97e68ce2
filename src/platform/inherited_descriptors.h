#pragma once
// What a child keeps of our descriptors across exec: its three standard streams and nothing
// more. Libraries in the program open descriptors without close-on-exec (a download's socket and
// its wake-up socketpair, the web view's /dev/urandom and /proc files); a tool must neither hold
// them open for as long as it runs nor read or write what they lead to.
//
// These run in the child between fork and exec, in a program with many threads: only
// async-signal-safe calls, no allocation, no directory stream.

namespace quillow {

// Marks every descriptor above 2 close-on-exec, so that exec closes them all while those the
// child still needs until then (the pipe that reports a failed exec) stay usable. `fd_limit`: the
// descriptor limit, taken before the fork, for a system that can neither mark a range at once
// nor list our descriptors.
void keep_only_standard_streams_across_exec(int fd_limit) noexcept;

namespace detail {
// The ways that keep_only_standard_streams_across_exec falls back on, in turn; each is false
// when it could not be used.
bool mark_range_close_on_exec() noexcept;
bool mark_listed_close_on_exec() noexcept;
void mark_each_below_limit_close_on_exec(int fd_limit) noexcept;
}  // namespace detail

}  // namespace quillow
