#pragma once
// Processing of pending messages from inside long work.
//
// The handler belongs to the thread that installs it: the thread a sizing
// runs on installs one that hands its progress to the window (the window's
// own thread never runs a sizing); until then ProcessMessages() does nothing
// on that thread. Calls that come less than kMessageInterval after the
// last handled one return at once, so a caller may call it after every
// small step of work.

#include <chrono>

namespace foldwise {

using MessageHandler = void (*)();

inline constexpr std::chrono::milliseconds kMessageInterval{5};

// Installs the calling thread's handler (nullptr removes it); gives its
// previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

void ProcessMessages();

}  // namespace foldwise
