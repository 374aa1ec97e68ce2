#pragma once
#include <string>
#include <vector>

namespace quillow::shell {

// The local paths of a text/uri-list (RFC 2483): comments and non-file URIs are skipped.
std::vector<std::string> paths_from_uri_list(const char* uri_list);

// The payload of shell://drag-drop: {"paths":[...]}.
std::string drop_payload(const std::vector<std::string>& paths);

}  // namespace quillow::shell
