/*
 * Creates a uniquely named folder under the system temp directory and removes it, with everything
 * in it, on destruction.
 */
#pragma once
// A fresh folder for one test, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quillow::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "quillow-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the template is kept in a writable
    // string.
    path_ = ::mkdtemp(templ.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillow::testing
