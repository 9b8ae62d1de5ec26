#include "HelperThreads.h"

#include <system_error>

namespace foldwise {

THelperThreads::THelperThreads(size_t helpers, std::function<void(size_t)> body, std::function<void()> first)
    : helpers_(helpers), body_(std::move(body)), first_(std::move(first)) {
  if (helpers_ == 0) return;
  more_.reserve(helpers_ - 1);  // no thread started fails for want of room
  try {
    lead_ = std::thread(&THelperThreads::Lead, this);
  } catch (const std::system_error&) {
    // No thread to be had: the caller does it all.
  }
}

THelperThreads::~THelperThreads() {
  if (lead_.joinable()) lead_.join();
}

void THelperThreads::Lead() {
  for (size_t k = 2; k <= helpers_; ++k) {
    try {
      more_.emplace_back(body_, k);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are take it all
    }
  }
  if (first_) first_();
  body_(1);
  for (std::thread& t : more_) t.join();
}

}  // namespace foldwise
