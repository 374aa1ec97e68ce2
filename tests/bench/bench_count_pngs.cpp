// count_pngs on a folder of many PNG files, against `find DIR -maxdepth 1 -name '*.png' | wc -l`
// timed in the same run. Usage: bench_count_pngs [files] [rounds]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "upscale/frame_tools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// find's output piped into wc -l, without a shell: find's lines are counted as wc counts them.
std::size_t find_count(const fs::path& dir) {
  auto out = quillow::Command("find").args({dir.string(), "-maxdepth", "1", "-name", "*.png"}).output();
  if (!out) return 0;
  auto wc = std::count(out->stdout_bytes.begin(), out->stdout_bytes.end(), '\n');
  return static_cast<std::size_t>(wc);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 9;

  std::string templ = (fs::temp_directory_path() / "quillow-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return 1;
  const fs::path dir = templ;
  for (std::size_t i = 1; i <= files; ++i) {
    const fs::path f = dir / quillow::frame_name(i);
    const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }

  std::vector<double> ours, theirs;
  std::size_t ours_count = 0, theirs_count = 0;
  quillow::count_pngs(dir);  // both start with the folder in the cache
  find_count(dir);
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    ours_count = quillow::count_pngs(dir);
    ours.push_back(ms_since(t0));
    t0 = Clock::now();
    theirs_count = find_count(dir);
    theirs.push_back(ms_since(t0));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double a = median(ours), b = median(theirs);
  std::printf("files %zu, rounds %d\n", files, rounds);
  std::printf("count_pngs   median %8.2f ms  (count %zu)\n", a, ours_count);
  std::printf("find | wc -l median %8.2f ms  (count %zu)\n", b, theirs_count);
  std::printf("ratio count_pngs / find: %.2f (goal: at most 1.5)\n", a / b);
  return ours_count == files && theirs_count == files ? 0 : 1;
}
