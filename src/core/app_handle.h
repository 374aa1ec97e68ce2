#pragma once
// What the back end needs from the front end that runs it: the desktop shell, the headless
// harness or a test.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillow {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Broadcasts an event to every window. Callable from any thread; failures are not reported.
  virtual void emit(std::string_view event, std::string payload_json) const = 0;
  // The application-data folder, or none when the system gives none.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
  // The folder that holds the program's executable, or none.
  virtual std::optional<std::filesystem::path> exe_dir() const = 0;
  // The catalogue server's base address ("https://..../api").
  virtual std::string api_base() const = 0;
};

using AppPtr = std::shared_ptr<const AppHandle>;

}  // namespace quillow
