// foldwise: the window program.
//
//   foldwise [DIRECTORY]
//
// With a directory, Dir1 holds it and the sizing starts as soon as the
// window shows.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <string_view>

#include "Aboutme.h"
#include "Application.h"
#include "Mainunit.h"
#include "Startup.h"

namespace {

void Describe(QCommandLineParser& parser) {
  parser.setApplicationDescription(QString::fromLatin1(foldwise::kApplicationTitle));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("directory"), QStringLiteral("The directory to size at once."),
                               QStringLiteral("[DIRECTORY]"));
}

// True when the arguments ask only for the help or the version, which
// need no display.
bool AsksForTextOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "--version") {
      return true;
    }
  }
  return false;
}

// The bytes of the argument that reads as `argument`, as given: a name that
// is not valid in the locale's encoding reads with stand-ins, which would
// name another directory.
std::string ArgumentBytes(int argc, char** argv, const QString& argument) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' && QString::fromLocal8Bit(argv[i]) == argument) return argv[i];
  }
  return QFile::encodeName(argument).toStdString();
}

void SetNames() {
  QCoreApplication::setApplicationName(QStringLiteral("foldwise"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FOLDWISE_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace foldwise;
  if (AsksForTextOnly(argc, argv)) {
    QCoreApplication text(argc, argv);
    SetNames();
    QCommandLineParser parser;
    Describe(parser);
    parser.process(text);  // prints and ends the process
  }
  // The installed desktop entry's name, so that a Wayland desktop matches
  // the window to it (its icon, its name in the task bar).
  QGuiApplication::setDesktopFileName(QStringLiteral(FOLDWISE_APP_ID));
  GuardStartupMessages("foldwise");
  TApplication application(argc, argv);
  ReleaseStartupMessages();
  SetNames();
  QCommandLineParser parser;
  Describe(parser);
  parser.process(application);
  const QStringList directories = parser.positionalArguments();
  if (directories.size() > 1) {
    std::fprintf(stderr, "foldwise: give at most one directory\n");
    return 2;
  }
  const std::string directory = directories.isEmpty() ? std::string() : ArgumentBytes(argc, argv, directories.constFirst());
  return StartProgram(application, [&application, &directories, &directory] {
    application.CreateForm(Form1);
    application.CreateForm(AboutBox);
    if (!directories.isEmpty()) Form1->SizeWhenShown(directory);
  });
}
