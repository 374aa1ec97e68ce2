/*
 * Stands in for the application in tests. Each emitted event is appended under a mutex, so a test
 * can read the events back as a copy. The folder and API answers come from public fields that the
 * test sets.
 */
#pragma once
// An application handle for tests: records every event, with folders chosen by the test.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"

namespace quillow::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class RecordingApp final : public AppHandle {
 public:
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> exe;
  std::string api = "http://127.0.0.1:1/api";

  void emit(std::string_view event, std::string payload) const override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }
  std::optional<std::filesystem::path> exe_dir() const override { return exe; }
  std::string api_base() const override { return api; }

  // Returns a copy taken under the lock, so a test can read it while other threads are still
  // emitting.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  // Both are mutable so the const emit override can record events.
  mutable std::mutex mu_;
  mutable std::vector<RecordedEvent> events_;
};

}  // namespace quillow::testing
