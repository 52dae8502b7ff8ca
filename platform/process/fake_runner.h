// Test helper: a Runner that starts nothing. It answers each command with the
// output of the first rule whose text occurs in the command's arguments (else
// exit 0 and no output) and keeps every command it was given. Test code only;
// thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process.h"

namespace platform::process::testing {

class FakeRunner final : public Runner {
 public:
  // Commands whose arguments contain text answer out (or fail to start with
  // start_error when it is not empty).
  void On(std::string text, Output out, std::string start_error = "") {
    std::lock_guard lock(mu_);
    rules_.push_back({std::move(text), std::move(out), std::move(start_error)});
  }
  std::vector<Command> Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }

  Result<Output> Run(const Context& ctx, const Command& command) override {
    std::lock_guard lock(mu_);
    commands_.push_back(command);
    if (auto err = ctx.Err()) return Fail(*err);
    std::string joined;
    for (const auto& arg : command.args) joined += arg + "\n";
    for (const auto& rule : rules_) {
      if (joined.find(rule.text) == std::string::npos) continue;
      if (!rule.start_error.empty()) return Fail(rule.start_error);
      return rule.out;
    }
    return Output{};
  }

 private:
  struct Rule {
    std::string text;
    Output out;
    std::string start_error;
  };
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<Command> commands_;
};

}  // namespace platform::process::testing
