#pragma once
// The program's start-up: title, help file, the windows, the loop, the end.

#include <QString>

#include <exception>
#include <functional>

namespace foldwise {

class TApplication;

inline constexpr const char* kApplicationTitle = "Kestrava Directory Sizing Utility";

// Sets the title and the help file, creates the windows with `createForms`
// and runs the loop: 0 after a normal end. A window that cannot be created
// gives the "Application Error" box and 1.
int StartProgram(TApplication& application, const std::function<void()>& createForms);

// The text of the "Application Error" box for a failure of kind `kind`
// in `module` at `address`.
QString StartupErrorText(const QString& kind, const QString& module, uintptr_t address, const QString& message);

// The failure's kind as the user sees it: its class name without namespaces.
QString ExceptionKind(const std::exception& error);

// Must run before the application object is made: when no display can be
// opened, says so in one line on stderr and ends the process with 1,
// instead of the toolkit's abort. Warnings held back meanwhile are passed
// on once ReleaseStartupMessages() runs.
void GuardStartupMessages(const char* programName);
void ReleaseStartupMessages();

}  // namespace foldwise
