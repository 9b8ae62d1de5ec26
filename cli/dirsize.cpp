// dirsize: one sizing from the command line, its result lines on stdout.
//
//   dirsize [--levels N] [--specs TEXT] [--sort size|files|name]
//           [--ascending|--descending] [--types LIST] [--version] [--help]
//           DIRECTORY
//
// A bad option or levels text: one line on stderr, exit code 2, nothing on
// stdout.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "DirectorySizing.h"
#include "Exceptions.h"
#include "StrToInt.h"

#ifndef FOLDWISE_VERSION
#define FOLDWISE_VERSION "0"
#endif

using namespace foldwise;

namespace {

int Fail(const std::string& message) {
  std::cerr << "dirsize: " << message << '\n';
  return 2;
}

bool ParseTypes(const std::string& list, TFileType& type, std::string& bad) {
  static const std::map<std::string, TFileAttr> kNames = {
      {"readonly", ftReadOnly}, {"hidden", ftHidden},   {"system", ftSystem},
      {"volumeid", ftVolumeID}, {"archive", ftArchive}, {"normal", ftNormal}};
  type = TFileType{};
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    const auto it = kNames.find(name);
    if (it == kNames.end()) {
      bad = name;
      return false;
    }
    type.Include(it->second);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Sizes a directory tree: bytes and files per directory, sorted.", "dirsize"};
  std::string levels = "1";
  std::string specs = "*.*";
  std::string sort = "size";
  std::string types = "normal";
  std::string directory;
  bool descending = false;
  app.add_option("--levels", levels, "levels of subdirectories with lines of their own")->capture_default_str();
  app.add_option("--specs", specs, "file specifications separated by ';'")->capture_default_str();
  app.add_option("--sort", sort, "sort field: size, files or name")
      ->check(CLI::IsMember({"size", "files", "name"}))
      ->capture_default_str();
  bool ascending = false;
  auto* ascendingFlag = app.add_flag("--ascending", ascending, "smaller keys first (the default)");
  app.add_flag("--descending", descending, "larger keys first")->excludes(ascendingFlag);
  app.add_option("--types", types,
                 "attribute kinds to count: readonly,hidden,system,volumeid,archive,normal")
      ->capture_default_str();
  app.set_version_flag("--version", std::string("dirsize (Foldwise) ") + FOLDWISE_VERSION);
  app.add_option("DIRECTORY", directory, "the top directory")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    if (const auto nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
    return Fail(message);
  }

  TDirectorySizing sizing;
  try {
    sizing.SetLevelsToShow(StrToInt(levels));
  } catch (const EConvertError& e) {
    return Fail("--levels: " + e.Message());
  }
  TFileType fileType;
  std::string badType;
  if (!ParseTypes(types, fileType, badType)) return Fail("--types: unknown kind '" + badType + "'");
  if (directory.empty()) return Fail("DIRECTORY is empty");

  sizing.SetDirectory(directory);
  sizing.SetFileSpecs(specs);
  sizing.SetFileType(fileType);
  sizing.SetSortField(sort == "size" ? sfDirSize : sort == "files" ? sfDirFile : sfDirName);
  sizing.SetSortAscending(!descending);
  try {
    sizing.SetStartSizing(true);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  std::string out;
  const TStringList& lines = sizing.ResultList();
  for (int i = 0; i < lines.Count(); ++i) {
    out += lines.Strings(i);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
