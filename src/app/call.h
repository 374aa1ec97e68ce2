#pragma once
// One call of a command from the page, and its reply channel.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/result.h"

namespace quillow {

// A command's reply: its JSON text (exactly as the command wrote it), or the error text.
using Reply = Result<std::string>;

// Answers one call exactly once, from any thread; later answers are dropped.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  explicit Responder(Sink sink);
  void send(Reply reply) const;
  void ok(std::string json) const { send(Reply(std::move(json))); }
  void err(std::string text) const { send(fail(std::move(text))); }
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Call {
  std::string command;
  nlohmann::json args;  // the argument value as the page sent it (normally an object)
  Responder reply;
  std::string window = "main";
  AppPtr app;
};

}  // namespace quillow
