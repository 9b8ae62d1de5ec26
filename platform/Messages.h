#pragma once
// Processing of pending messages from inside long work on the GUI thread.
//
// The window installs a handler that runs its event loop once without
// waiting; until then ProcessMessages() does nothing. Calls that come less
// than kMessageInterval after the last handled one return at once, so a
// caller may call it after every small step of work.

#include <chrono>

namespace foldwise {

using MessageHandler = void (*)();

inline constexpr std::chrono::milliseconds kMessageInterval{5};

// Installs the handler (nullptr removes it); gives the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

void ProcessMessages();

}  // namespace foldwise
