// foldwise: the window program.
#include "Aboutme.h"
#include "Application.h"
#include "Mainunit.h"
#include "Startup.h"

int main(int argc, char** argv) {
  using namespace foldwise;
  GuardStartupMessages("foldwise");
  TApplication application(argc, argv);
  ReleaseStartupMessages();
  return StartProgram(application, [&application] {
    application.CreateForm(Form1);
    application.CreateForm(AboutBox);
  });
}
