// Catches SIGINT and SIGTERM for as long as it lives, so that a run ends through the normal
// return of -1 from step() instead of killing the process; the previous handlers come back
// when it goes.
#pragma once

#include <csignal>

namespace tamrix {
namespace detail {

class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // True once SIGINT or SIGTERM arrived since this guard was made.
  static bool received();

 private:
  struct sigaction oldInt_;
  struct sigaction oldTerm_;
};

}  // namespace detail
}  // namespace tamrix
