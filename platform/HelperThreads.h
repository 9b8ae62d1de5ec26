#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace foldwise {

// Threads that help the calling thread with one job, each running
// `body(k)` (k from 1 to `helpers`; the caller is 0, should it take part):
// the body takes its share of the work from what the threads share, so that
// the threads the system cannot start leave theirs to the others. The first
// thread starts the others, so that the caller goes on at once, and runs
// `first` before its body. The destructor waits for all of them.
class THelperThreads {
 public:
  THelperThreads(size_t helpers, std::function<void(size_t)> body, std::function<void()> first = nullptr);
  ~THelperThreads();
  THelperThreads(const THelperThreads&) = delete;
  THelperThreads& operator=(const THelperThreads&) = delete;
  // Whether any thread could be started (without one, `first` is not run).
  bool Started() const { return lead_.joinable(); }

 private:
  void Lead();
  size_t helpers_;
  std::function<void(size_t)> body_;
  std::function<void()> first_;
  std::vector<std::thread> more_;  // started by the first
  std::thread lead_;
};

}  // namespace foldwise
