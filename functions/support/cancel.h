// Cutting a wait short from another thread: a client that no longer wants
// the answer of the call running.
//
// The thread that runs a call puts a CancelToken in force for it
// (CancelScope); the waits pause between their checks through
// pauseUnlessCancelled(), which returns at once when the token is set,
// and they stop then with kCancelled. On a thread with no token in force
// (every one-shot call) the pause is a plain sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace brovik {

// The message a wait that was cancelled ends with.
inline constexpr std::string_view kCancelled = "cancelado";

class CancelToken {
 public:
  // Sets the token and wakes every pause on it; from any thread.
  void cancel();
  // Clears it, for the next call.
  void reset();
  bool cancelled() const;
  // Waits for d, or less once the token is set; false when it is set.
  bool pause(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// Puts a token in force on the calling thread for the scope's life (the
// one in force before comes back after).
class CancelScope {
 public:
  explicit CancelScope(const CancelToken& token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelToken* previous_;
};

// Whether the token in force on this thread is set (false with none).
bool cancelRequested();

// Sleeps for d, less when the token in force on this thread is set; false
// when it is (before or during the pause).
bool pauseUnlessCancelled(std::chrono::nanoseconds d);

}  // namespace brovik
