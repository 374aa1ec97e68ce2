#pragma once
#include <string>
#include <vector>

#include "shell/path_filter.h"

namespace quillow::shell {

// The files of a text/uri-list (RFC 2483), in order: the local paths that are UTF-8 are usable;
// a file URI that names another host (anything but none, "localhost" or this machine's name),
// one whose path decodes to a NUL, and a path that is not UTF-8 are refused. Comments, URIs of
// other schemes and file URIs that cannot be read as a path are skipped.
SortedPaths paths_from_uri_list(const char* uri_list);

// The payload of shell://drag-drop: {"paths":[...]}.
std::string drop_payload(const std::vector<std::string>& paths);

}  // namespace quillow::shell
