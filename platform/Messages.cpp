/*
 * Runs a handler kept separately for each thread, spacing its runs by a minimum interval however
 * often the thread polls.
 */
#include "Messages.h"

namespace foldwise {
namespace {

thread_local MessageHandler t_handler = nullptr;
thread_local std::chrono::steady_clock::time_point t_last{};

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  const MessageHandler previous = t_handler;
  t_handler = handler;
  // Spares the new handler the old one's wait.
  t_last = {};
  return previous;
}

void ProcessMessages() {
  if (t_handler == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - t_last < kMessageInterval) return;
  t_handler();
  // Read again so the handler's own running time doesn't shorten the gap.
  t_last = std::chrono::steady_clock::now();
}

}  // namespace foldwise
