#include "functions/support/cancel.h"

#include <thread>

namespace brovik {
namespace {

thread_local const CancelToken* inForce = nullptr;

}  // namespace

void CancelToken::cancel() {
  {
    std::lock_guard lk(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void CancelToken::reset() {
  std::lock_guard lk(mu_);
  set_ = false;
}

bool CancelToken::cancelled() const {
  std::lock_guard lk(mu_);
  return set_;
}

bool CancelToken::pause(std::chrono::nanoseconds d) const {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, d, [this] { return set_; });
}

CancelScope::CancelScope(const CancelToken& token) : previous_(inForce) { inForce = &token; }

CancelScope::~CancelScope() { inForce = previous_; }

bool cancelRequested() { return inForce && inForce->cancelled(); }

bool pauseUnlessCancelled(std::chrono::nanoseconds d) {
  if (inForce) return inForce->pause(d);
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  return true;
}

}  // namespace brovik
