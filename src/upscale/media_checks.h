#pragma once
// Whether a tool really did its work. The engines and ffmpeg exit 0 when they could not write
// all of their output (a full disk, an unreadable input frame), so the job looks at the files.
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillow {

// A PNG that was written to its end: the signature and the header chunk at its start, the end
// chunk as its last bytes. A file cut short by a full disk, or left empty, is not.
bool png_is_whole(const std::filesystem::path& path);

// An MP4 whose top-level boxes fill the file exactly, with its file type first and both the
// media data and the index ("moov", written last) present. An export whose trailer or final
// flush failed is not.
bool mp4_is_whole(const std::filesystem::path& path);

// What is wrong with a frame folder that should hold frame_00000001.png to frame `expected`:
// empty when every frame is there and whole, else a short text for the user ("缺少 40/60 帧
// (首个 frame_00000021.png)", "1 帧不完整(首个 frame_00000030.png)", joined by "; ").
std::string frames_shortfall(const std::filesystem::path& folder, std::uint64_t expected);

}  // namespace quillow
