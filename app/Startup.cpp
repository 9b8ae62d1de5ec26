/*
 * Carries the program from its first toolkit message to the end of its loop. While the guard is
 * on, StartupHandler() stores messages in g_held, and a fatal one ends the process; the release
 * replays the stored ones and puts the earlier handler back. StartProgram() then creates the
 * windows and runs the loop, or shows an error box if creating them throws.
 */
#include "Startup.h"

#include <cxxabi.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "Application.h"

#ifndef FOLDWISE_HELP_FILE
#error "FOLDWISE_HELP_FILE must name the help file's full path"
#endif

namespace foldwise {

QString StartupErrorText(const QString& kind, const QString& module, uintptr_t address, const QString& message) {
  const QString stop = message.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
  // This arg() fills all five marks in one pass, so a %1 inside the message stays as it is.
  // Address 0x401a2b reads 0000000000401A2B.
  return QStringLiteral("Exception %1 in module %2 at %3.\n%4%5")
      .arg(kind, module, QStringLiteral("%1").arg(static_cast<qulonglong>(address), 16, 16, QLatin1Char('0')).toUpper(),
           message, stop);
}

QString ExceptionKind(const std::exception& error) {
  // typeid on the reference gives the thrown object's own class: std::runtime_error ends as
  // runtime_error. A name that does not demangle is used raw.
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                         &std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
  const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
  return colons < 0 ? name : name.mid(colons + 2);
}

int StartProgram(TApplication& application, const std::function<void()>& createForms) {
  application.SetTitle(QString::fromLatin1(kApplicationTitle));
  application.SetHelpFile(QStringLiteral(FOLDWISE_HELP_FILE));
  QString kind;
  QString message;
  try {
    createForms();
  } catch (const std::exception& error) {
    kind = ExceptionKind(error);
    message = QString::fromUtf8(error.what());
  } catch (...) {
    kind = QStringLiteral("Exception");
    message = QStringLiteral("Unknown failure");
  }
  // Both handlers leave kind non-empty, so it doubles as the failure mark.
  if (!kind.isEmpty()) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    StartupErrorText(kind, module, application.FailureAddress(), message), QMessageBox::Ok);
    box.exec();
    return 1;
  }
  application.Run();
  return 0;
}

namespace {

const char* g_program = "foldwise";
bool g_guarding = false;
QtMessageHandler g_previous = nullptr;
QString g_lastWarning;
struct Held {
  QtMsgType type;
  QString text;
};
std::vector<Held>* g_held = nullptr;

void StartupHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (!g_guarding) {
    if (g_previous != nullptr) g_previous(type, context, text);
    return;
  }
  if (type == QtFatalMsg) {
    QString reason = g_lastWarning.isEmpty() ? QStringLiteral("no platform plugin could start") : g_lastWarning;
    reason = reason.simplified();
    std::fprintf(stderr, "%s: cannot open a display (%s); run it in a desktop session or set DISPLAY\n", g_program,
                 reason.toLocal8Bit().constData());
    std::fflush(stderr);
    // Qt aborts once the handler of a fatal message returns, so the process has to end here.
    std::_Exit(1);
  }
  if (type == QtWarningMsg || type == QtCriticalMsg) g_lastWarning = text;
  if (g_held == nullptr) g_held = new std::vector<Held>;
  g_held->push_back({type, text});
}

}  // namespace

void GuardStartupMessages(const char* programName) {
  // Only the pointer is kept, so the name must outlive the guarded span.
  g_program = programName;
  g_guarding = true;
  g_previous = qInstallMessageHandler(StartupHandler);
}

void ReleaseStartupMessages() {
  // Cleared first, so a message raised during the replay passes straight on and does not grow the
  // vector being walked.
  g_guarding = false;
  if (g_held != nullptr) {
    for (const Held& held : *g_held) {
      if (g_previous != nullptr) {
        g_previous(held.type, QMessageLogContext(), held.text);
      } else {
        std::fprintf(stderr, "%s\n", held.text.toLocal8Bit().constData());
      }
    }
    delete g_held;
    g_held = nullptr;
  }
  qInstallMessageHandler(g_previous);
}

}  // namespace foldwise
