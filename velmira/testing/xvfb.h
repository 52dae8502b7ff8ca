// A private X server for tests of velmira's windows and monitors: Xvfb on a
// display number it picks itself, stopped when the object goes. Tests skip
// with Xvfb's reason when none can be started, unless POS_REQUIRE_XVFB is set
// (CI sets it), where that is a failure.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace velmira::testing {

class Xvfb {
 public:
  // One screen of width x height at 24 bits; nullptr and *why when Xvfb is
  // missing or did not come up within 10 s.
  static std::unique_ptr<Xvfb> Start(int width, int height, std::string* why);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

// Whether a missing X server must fail the test instead of skipping it.
bool XvfbRequired();

}  // namespace velmira::testing
