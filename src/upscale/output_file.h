#pragma once
// The user's file at the job's output path: an output that is the source itself is refused,
// and an export takes the output's place only once it is complete.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillow {

inline constexpr std::string_view kOutputIsSourceText = "输出文件不能是源视频本身,请另选保存位置";

// True when both paths name one existing file (same device and inode), however they are
// spelt: through a linked folder, with "//" or "." in them, as a hard link or a link to the
// file. A path that holds a NUL names no file.
bool same_file(const std::string& a, const std::string& b);

// A new empty file beside the output, for a tool to write in the output's place. Until
// commit() succeeds the earlier file at the output path stays as it was; the staged file is
// removed when this object goes without a successful commit(), and when the program ends
// before that (see platform/end_register.h).
class StagedOutput {
 public:
  // A relative `output` is taken from `base`, the folder that the writing tool runs in. When
  // `output` is a symbolic link, the file that it leads to is the one replaced, as writing
  // through the link would. The staged file gets the output's extension (tools pick their
  // format by it) and, when the output exists, its permissions. Once the program's end has begun
  // no file is made (operation_canceled).
  static std::expected<StagedOutput, std::error_code> create(const std::filesystem::path& output,
                                                             const std::filesystem::path& base);
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  ~StagedOutput();

  const std::filesystem::path& path() const { return staged_; }
  // The file that commit() replaces.
  const std::filesystem::path& destination() const { return destination_; }
  // Renames the staged file over the destination.
  std::error_code commit();

 private:
  StagedOutput(std::filesystem::path destination, std::filesystem::path staged, int registered)
      : destination_(std::move(destination)), staged_(std::move(staged)), registered_(registered) {}
  std::filesystem::path destination_;
  std::filesystem::path staged_;  // empty once committed or moved from
  int registered_;                // its entry among the staged outputs; -1 once given up
};

}  // namespace quillow
