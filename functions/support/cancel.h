// Cutting a wait short from another thread: a client that no longer wants
// the answer of the call running.
//
// The thread that runs a call puts a CancelToken in force for it
// (CancelScope). A wait for the browser's events reads the connection
// until its condition holds or cancelRequested() does, and stops then
// with kCancelled; a command waiting for the browser's answer is cut
// short by what the call registered (whenCancelled). On a thread with no
// token in force (every one-shot call) nothing is cancelled and nothing
// is registered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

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
  // Runs `cut` when the token is set (on the thread that sets it, with
  // the token's lock held), until clear(). It must not wait.
  void onCancel(std::function<void()> cut);
  // Forgets what onCancel registered.
  void clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  std::vector<std::function<void()>> cuts_;
};

// Puts a token in force on the calling thread for the scope's life (the
// one in force before comes back after).
// At its end, what was registered on the token is forgotten.
class CancelScope {
 public:
  explicit CancelScope(CancelToken& token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelToken* token_;
  CancelToken* previous_;
};

// Whether the token in force on this thread is set (false with none).
bool cancelRequested();

// Sleeps for d, less when the token in force on this thread is set; false
// when it is (before or during the pause). For a wait that reads nothing
// (a wait for events reads the connection instead).
bool pauseUnlessCancelled(std::chrono::nanoseconds d);

// Registers `cut` on the token in force on this thread (nothing with
// none), for the rest of its scope.
void whenCancelled(std::function<void()> cut);

}  // namespace brovik
