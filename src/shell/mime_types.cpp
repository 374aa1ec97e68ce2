/*
 * Maps a file's extension to a content type by scanning a fixed table in order, after dropping the
 * leading dot and lowercasing ASCII letters; anything unmatched gets the generic binary type.
 */
#include "shell/mime_types.h"

#include <string>

namespace quillow::shell {
namespace {

struct Type {
  std::string_view extension;
  std::string_view mime;
};

// What the page and its player load: the page's own files, pictures and media.
constexpr Type kTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"css", "text/css"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"json", "application/json"},
    {"txt", "text/plain"},        {"svg", "image/svg+xml"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},       {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},      {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},         {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},  {"webm", "video/webm"},
    {"avi", "video/x-msvideo"},   {"wmv", "video/x-ms-wmv"},
    {"flv", "video/x-flv"},       {"ts", "video/mp2t"},
    {"mpg", "video/mpeg"},        {"mpeg", "video/mpeg"},
    {"3gp", "video/3gpp"},        {"ogv", "video/ogg"},
    {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},         {"wav", "audio/wav"},
    {"flac", "audio/flac"},       {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"wasm", "application/wasm"},
};

}  // namespace

std::string_view mime_type_for(const std::filesystem::path& path) {
  // For "a/b.MP4" this is ".MP4"; a name with no dot, or a dotfile such as ".bashrc", has an empty
  // extension, so nothing in the table matches.
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // Only ASCII A to Z are folded, so "Clip.MKV" becomes "mkv" and maps to video/x-matroska, while
  // other bytes stay as they are.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the last extension is compared, so "x.tar.gz" looks up "gz"; no extension appears twice
  // in the table.
  for (const Type& t : kTypes)
    if (t.extension == ext) return t.mime;
  return "application/octet-stream";
}

}  // namespace quillow::shell
