#include "world/SignalGuard.hpp"

namespace tamrix {
namespace detail {

namespace {

volatile std::sig_atomic_t gReceived = 0;

extern "C" void onStopSignal(int) { gReceived = 1; }

}  // namespace

SignalGuard::SignalGuard() {
  gReceived = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: the controller keeps running until its next step.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
}

SignalGuard::~SignalGuard() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool SignalGuard::received() { return gReceived != 0; }

}  // namespace detail
}  // namespace tamrix
