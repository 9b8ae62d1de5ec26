/*
 * Forwards calls to one installed handler, dropping those that come too soon after its last run.
 */
#include "Messages.h"

namespace foldwise {
namespace {

MessageHandler g_handler = nullptr;
std::chrono::steady_clock::time_point g_last{};

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  const MessageHandler previous = g_handler;
  g_handler = handler;
  g_last = {};
  return previous;
}

void ProcessMessages() {
  if (g_handler == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - g_last < kMessageInterval) return;
  g_handler();
  // Read again, so that the interval counts from the handler's end and a slow handler does not run
  // back to back.
  g_last = std::chrono::steady_clock::now();
}

}  // namespace foldwise
