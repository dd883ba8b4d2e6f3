#include "functions/support/cancel.h"

#include <thread>

namespace brovik {
namespace {

thread_local CancelToken* inForce = nullptr;

}  // namespace

void CancelToken::cancel() {
  {
    std::lock_guard lk(mu_);
    if (!set_) {
      for (auto& cut : cuts_) cut();
    }
    set_ = true;
  }
  cv_.notify_all();
}

void CancelToken::onCancel(std::function<void()> cut) {
  std::lock_guard lk(mu_);
  cuts_.push_back(std::move(cut));
}

void CancelToken::clear() {
  std::lock_guard lk(mu_);
  cuts_.clear();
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

CancelScope::CancelScope(CancelToken& token) : token_(&token), previous_(inForce) { inForce = &token; }

CancelScope::~CancelScope() {
  token_->clear();
  inForce = previous_;
}

void whenCancelled(std::function<void()> cut) {
  if (inForce) inForce->onCancel(std::move(cut));
}

bool cancelRequested() { return inForce && inForce->cancelled(); }

bool pauseUnlessCancelled(std::chrono::nanoseconds d) {
  if (inForce) return inForce->pause(d);
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  return true;
}

}  // namespace brovik
