// dirsize: one sizing from the command line, its result lines on stdout.
//
//   dirsize [--levels N] [--specs TEXT] [--sort size|files|name]
//           [--ascending|--descending] [--types LIST] [--quiet]
//           [--hidden-dirs] [--disk-usage] [--links-once]
//           [-x|--one-file-system] [--older-than AGE] [--newer-than AGE]
//           [--exclude PATTERN]... [--exclude-from FILE]... [--exclude-caches]
//           [--format text|tsv|json] [--compare OLD|@N | --since-last | --top N | --by-type]
//           [--export FILE] [--history [--history-keep N] [--history-incomplete]]
//           [--threads N] [--version] [--help]
//           DIRECTORY | --import FILE
//   dirsize --history-list | --history-clear [counting options] DIRECTORY
//
// --top N prints the N largest files counted instead of the lines, and
// --by-type bytes and files per file type; --older-than and --newer-than
// count only files modified before AGE, or at AGE or after. --exclude,
// --exclude-from and --exclude-caches leave directories out unopened
// (sizing/Exclusion.h); a bad pattern or a pattern file that cannot be read
// is a bad option.
//
// --export FILE also writes the sized tree as a scan export (the JSON
// format ncdu and gdu share; FILE.gz and FILE.zst compressed, "-" standard
// output, which then holds the export alone). --import FILE reads such an
// export instead of sizing DIRECTORY and gives its lines by the command
// line's rules, as a sizing of that tree would.
//
// With --compare, the output is what changed since the saved report OLD
// (any of the three formats) instead of the lines: one line per directory
// that is new, gone or changed, largest growth first, then the totals.
//
// --history stores the run's JSON report in the history of DIRECTORY and
// its counting options (sizing/History.h), under $XDG_STATE_HOME/foldwise
// (~/.local/state/foldwise); --since-last and --compare @N compare with a
// stored run as --compare does with a report, --history-list lists the
// stored runs and --history-clear removes them. Nothing is stored without
// --history.
//
// Each directory that could not be read, and each entry that could not be
// looked at, gives one line on stderr as the scan meets it (none with
// --quiet); loops, kernel virtual file systems, with -x other file systems
// and excluded directories are left out silently.
//
// Exit codes:
//   0  every directory and entry was read and the lines were written;
//   1  something could not be read, a total stopped at the largest count,
//      the run failed or the export could not be written (one line on
//      stderr, nothing on stdout), or the output could not be written (one
//      line on stderr), or
//      the run could not be stored in the history, or the history could
//      not be listed or cleared;
//   2  a bad option or levels text, or an OLD report or an export to
//      import that cannot be read or is none, or no stored run to compare
//      with (one line on stderr, nothing on stdout).
//
// "--NAME=" with nothing after "=" gives an option an empty value. Values
// echoed on stderr show control characters and "\" escaped, so every report
// is one line; the paths of result lines show control characters other than
// tab escaped, "\" as it is.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Compare.h"
#include "DirectorySizing.h"
#include "Exceptions.h"
#include "Exclusion.h"
#include "FileAge.h"
#include "FileTables.h"
#include "FileWrite.h"
#include "History.h"
#include "Report.h"
#include "ReportFormats.h"
#include "ResultLine.h"
#include "ScanExport.h"
#include "StrToInt.h"

#ifndef FOLDWISE_VERSION
#define FOLDWISE_VERSION "0"
#endif

using namespace foldwise;

namespace {

// The options that take a value.
const std::vector<std::string> kValueOptions = {"--levels", "--specs",  "--sort",       "--types",
                                                "--threads", "--format", "--compare",   "--export",
                                                "--import", "--top",    "--older-than", "--newer-than",
                                                "--history-keep", "--exclude", "--exclude-from"};

// `text` as it is echoed on stderr: control characters and "\" escaped.
std::string Escaped(std::string_view text) { return foldwise::Escaped(text, TEscapeForm::Message); }

// `check` with an empty value shown as '' in its message, where CLI11
// would leave a gap ("Value  not in range ..."): the message is the one
// `check` gives for the text ''.
CLI::Validator EmptyShown(const CLI::Validator& check) {
  return CLI::Validator(
      [check](std::string& value) {
        const std::string message = check(value);
        if (!value.empty() || message.empty()) return message;
        const std::string shown = check(std::string("''"));
        return shown.empty() ? message : shown;
      },
      check.get_description());
}

// Writes "dirsize: " and `message` as one line on stderr.
void Report(const std::string& message) { std::cerr << ("dirsize: " + message + "\n"); }

// Reports `message` (escaped) as a bad option; returns exit code 2.
int Fail(const std::string& message) {
  Report(Escaped(message));
  return 2;
}

// Writes all of `text` to stdout; on failure reports the system's error and
// returns exit code 1, otherwise 0.
int WriteOut(std::string_view text) {
  if (WriteAll(STDOUT_FILENO, text)) return 0;
  Report(std::string("cannot write the results: ") + std::strerror(errno));
  return 1;
}

// The arguments after the program name in CLI11's order (last first), with
// each "--NAME=" of a value option split into "--NAME" and an empty value,
// which CLI11 would take as "--NAME" followed by the next argument. An
// option's separate value and everything after "--" are kept as they are.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      args.insert(args.end(), argv + i, argv + argc);
      break;
    }
    if (std::find(kValueOptions.begin(), kValueOptions.end(), arg) != kValueOptions.end()) {
      args.push_back(arg);
      if (i + 1 < argc) args.push_back(argv[++i]);
    } else if (!arg.empty() && arg.back() == '=' &&
               std::find(kValueOptions.begin(), kValueOptions.end(), arg.substr(0, arg.size() - 1)) !=
                   kValueOptions.end()) {
      args.push_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
    } else {
      args.push_back(arg);
    }
  }
  std::reverse(args.begin(), args.end());
  return args;
}

// The attribute set named by the comma-separated `list`, empty members
// ignored (empty: the empty set); false with the first unknown name in `bad`.
bool ParseTypes(const std::string& list, TFileType& type, std::string& bad) {
  static const std::map<std::string, TFileAttr> kNames = {
      {"readonly", ftReadOnly}, {"hidden", ftHidden},   {"system", ftSystem},
      {"volumeid", ftVolumeID}, {"archive", ftArchive}, {"normal", ftNormal}};
  type = TFileType{};
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (name.empty()) continue;
    const auto it = kNames.find(name);
    if (it == kNames.end()) {
      bad = name;
      return false;
    }
    type.Include(it->second);
  }
  return true;
}

// The count of --top: a whole number of at least 1 (no sign, no spaces);
// false otherwise. Beyond the largest size it is as many as there can be.
bool ParseTop(const std::string& text, size_t& n) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  n = 0;
  for (const char c : text) {
    if (__builtin_mul_overflow(n, size_t{10}, &n) || __builtin_add_overflow(n, static_cast<size_t>(c - '0'), &n)) {
      n = SIZE_MAX;
      break;
    }
  }
  return n >= 1;
}

// The directories of an imported tree that the export says could not be
// read (in whole or in part), in its order, as the count entered them.
std::vector<TSkipped> UnreadableOf(const TScanTree& tree, std::vector<bool>& whole) {
  std::vector<TSkipped> found;
  for (size_t d = 0; d < tree.DirCount(); ++d) {
    const auto index = static_cast<TScanTree::Index>(d);
    const TScanTree::Dir& dir = tree.DirAt(index);
    if ((dir.flags & TScanTree::kNotEntered) != 0) continue;
    if (dir.state != TDirState::Unreadable && (dir.flags & TScanTree::kPartlyUnreadable) == 0) continue;
    found.push_back({TSkipKind::UnreadableDirectory, tree.DirPath(index), EIO});
    whole.push_back(dir.state == TDirState::Unreadable);
  }
  return found;
}

// The stderr line for `skipped`, or empty when it is expected and goes
// unreported (loops, virtual file systems).
std::string SkipLine(const TSkipped& skipped) {
  switch (skipped.kind) {
    case TSkipKind::UnreadableDirectory:
      return "cannot read directory " + Escaped(skipped.path) + ": " + std::strerror(skipped.error);
    case TSkipKind::UnreadableEntry:
      return "cannot look at " + Escaped(skipped.path) + ": " + std::strerror(skipped.error);
    case TSkipKind::Loop:
    case TSkipKind::VirtualFileSystem:
    case TSkipKind::OtherFileSystem:
    case TSkipKind::Excluded:
      break;
  }
  return {};
}

// Prints the stored runs of `key` in `format`, and a line for each file of
// the history passed over; 0, or 1 when the history or the output cannot
// be written or read.
int ListHistory(const THistory& history, const THistoryKey& key, TReportFormat format) {
  THistoryListing listing;
  try {
    listing = history.List(key);
  } catch (const EHistoryError& e) {
    Report(Escaped(e.Message()));
    return 1;
  }
  for (const std::string& message : listing.skipped) Report(Escaped(message));
  if (listing.runs.empty() && format == TReportFormat::Text)
    Report("no stored run of " + Escaped(key.directory) + " with these counting options");
  return WriteOut(HistoryListing(format, key, listing));
}

// Removes the stored runs of `key` and says how many there were.
int ClearHistory(const THistory& history, const THistoryKey& key) {
  size_t removed = 0;
  try {
    removed = history.Clear(key);
  } catch (const EHistoryError& e) {
    Report(Escaped(e.Message()));
    return 1;
  }
  return WriteOut("Removed " + std::to_string(removed) + (removed == 1 ? " stored run of " : " stored runs of ") +
                  ShownPath(key.directory) + " with these counting options from the history\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that has gone makes a write fail with EPIPE, reported like any
  // other failed write, rather than end the program unseen.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Sizes a directory tree: bytes and files per directory, sorted.", "dirsize"};
  app.footer(
      "Exit codes:\n"
      "  0  everything was read\n"
      "  1  something could not be read, a total stopped at the largest count,\n"
      "     the run failed, or the output, the export or the history could not be\n"
      "     written (or the history read, listed or cleared)\n"
      "  2  a bad option, or an OLD report or an export to import that cannot be\n"
      "     read or is none, or no stored run to compare with\n"
      "\n"
      "History: nothing is stored unless asked. --history stores each complete run\n"
      "(its JSON report: the directory as given, the options, the lines, the totals\n"
      "and what could not be read) in the history of DIRECTORY's real path and its\n"
      "specifications, types and counting options (not the levels or the sort), in\n"
      "$XDG_STATE_HOME/foldwise/history, by default ~/.local/state/foldwise/history.\n"
      "--history-clear DIRECTORY (with the same options) removes that history;\n"
      "removing the folder removes all of it.");
  std::string levels = "1";
  std::string specs = "*.*";
  std::string sort = "size";
  std::string types = "normal";
  std::string directory;
  bool descending = false;
  bool quiet = false;
  int threads = DefaultThreads();
  app.add_option("--levels", levels, "levels of subdirectories with lines of their own")->capture_default_str();
  app.add_option("--specs", specs, "file specifications separated by ';' (empty: no files)")->capture_default_str();
  app.add_option("--sort", sort, "sort field: size, files or name")
      ->check(EmptyShown(CLI::IsMember({"size", "files", "name"})))
      ->capture_default_str();
  bool ascending = false;
  auto* ascendingFlag = app.add_flag("--ascending", ascending, "smaller keys first (the default)");
  app.add_flag("--descending", descending, "larger keys first")->excludes(ascendingFlag);
  app.add_option("--types", types,
                 "kinds to count, of readonly,hidden,system,volumeid,archive,normal (empty: as normal)")
      ->capture_default_str();
  app.add_flag("--quiet", quiet, "no line for each directory or entry that could not be read");
  TCountOptions options;
  app.add_flag("--hidden-dirs", options.hiddenDirs,
               "also enter directories whose names begin with '.' (their hidden files still need the hidden type)");
  app.add_flag("--disk-usage", options.diskUsage,
               "count the disk space allocated to each file (as du) instead of its apparent size");
  app.add_flag("--links-once", options.linksOnce,
               "count a file with several hard links once, where the scan meets it first");
  app.add_flag("-x,--one-file-system", options.oneFileSystem,
               "do not enter directories on another file system than DIRECTORY's");
  std::string olderThan, newerThan;
  auto* olderOption =
      app.add_option("--older-than", olderThan,
                     "count only files modified before AGE: 30d, 12h, 2w or 1y (hours, days, weeks, years of 365 "
                     "days) before now, or a date, 2026-01-31 (its midnight) or 2026-01-31T12:00:00, in local "
                     "time (UTC with a Z after it)")
          ->type_name("AGE");
  auto* newerOption =
      app.add_option("--newer-than", newerThan,
                     "count only files modified at AGE or after (AGE as for --older-than); with both, those "
                     "in between")
          ->type_name("AGE");
  std::vector<std::string> excludes, excludeFiles;
  auto* excludeOption =
      app.add_option("--exclude", excludes,
                     "leave out, unopened, the directories whose name matches PATTERN (wildcards * and ? within "
                     "one name, letters without regard to case, as in --specs), or, when PATTERN holds a '/', "
                     "whose path from DIRECTORY does part by part (a leading / is DIRECTORY itself: /build is "
                     "only its own build, src/*/tmp); repeatable")
          ->type_name("PATTERN")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* excludeFromOption =
      app.add_option("--exclude-from", excludeFiles,
                     "leave out the directories of the patterns in FILE, one a line (blank lines and lines "
                     "beginning with # are passed over); repeatable")
          ->type_name("FILE")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--exclude-caches", options.excludeCaches,
               "leave out the directories holding a CACHEDIR.TAG that begins with the signature of the Cache "
               "Directory Tagging convention");
  std::string format = "text";
  app.add_option("--format", format,
                 "output: text (the result lines), tsv (raw counts, one record a line) or json (one object)")
      ->check(EmptyShown(CLI::IsMember({"text", "tsv", "json"})))
      ->capture_default_str();
  std::string compareWith;
  auto* compareOption =
      app.add_option("--compare", compareWith,
                     "print what changed since the report OLD (saved by the window or printed by dirsize, "
                     "in any format) instead of the lines; @N: since the N-th stored run back of DIRECTORY and "
                     "its counting options (@1 the newest; ./@1 is a file)")
          ->type_name("OLD");
  std::string topText;
  auto* topOption = app.add_option("--top", topText,
                                   "print the N largest files counted instead of the lines: most bytes (as counted) "
                                   "first, equal ones by path, each file once; tsv: bytes, mtime (seconds since "
                                   "the epoch) and path. Not with --by-type or --compare")
                        ->type_name("N");
  bool byType = false;
  app.add_flag("--by-type", byType,
               "print bytes and files per file type instead of the lines: the part of a name after its last "
               "dot, its ASCII letters lowercased, (none) for names without one (and for .name and name.), "
               "most bytes first, then the totals, which the rows add up to. Not with --top or --compare");
  std::string exportTo;
  auto* exportOption =
      app.add_option("--export", exportTo,
                     "also write the sized tree to FILE as a scan export, the JSON format of ncdu -o and "
                     "gdu -o (FILE.gz gzip, FILE.zst zstd); - writes it to standard output instead of the "
                     "lines. It holds every directory entered and every file counted; with --import, the "
                     "whole imported tree")
          ->type_name("FILE");
  std::string importFrom;
  auto* importOption =
      app.add_option("--import", importFrom,
                     "read the scan export FILE (of ncdu 1.x, ncdu 2 -o, gdu -o or --export; plain, gzip or "
                     "zstd; - standard input) instead of sizing DIRECTORY, and count it as a sizing would. An "
                     "export tells names, sizes and links but no attributes: every file is a normal one, or "
                     "hidden when its name begins with '.', so the kinds readonly, system, volumeid and "
                     "archive select no file of their own")
          ->type_name("FILE");
  bool storeRun = false, storeIncomplete = false, sinceLast = false, listHistory = false, clearHistory = false;
  app.add_flag("--history", storeRun,
               "store the run in the history of DIRECTORY and its counting options when it read everything "
               "(see History below)");
  std::string keepText;
  auto* keepOption = app.add_option("--history-keep", keepText,
                                    "with --history: keep the N newest runs of DIRECTORY and its counting "
                                    "options, the older ones removed (default 100)")
                         ->type_name("N");
  app.add_flag("--history-incomplete", storeIncomplete,
               "with --history: also store a run that could not read everything or stopped a total at the "
               "largest count, marked incomplete");
  app.add_flag("--since-last", sinceLast,
               "print what changed since the newest stored run of DIRECTORY and its counting options, as "
               "--compare does; with --history the new run is stored after the comparison");
  app.add_flag("--history-list", listHistory,
               "print the stored runs of DIRECTORY and its counting options instead of sizing, newest first: "
               "@N, the date (local time; tsv and json: UTC), bytes, files and whether complete");
  app.add_flag("--history-clear", clearHistory,
               "remove the stored runs of DIRECTORY and its counting options instead of sizing");
  app.add_option("--threads", threads,
                 "threads reading the tree; 1 reads it on one thread only; a run has at most "
                 "5 x (N - 1) threads more at a time, those for a slow disk included; default: the number of "
                 "processors, at most 16")
      ->check(EmptyShown(CLI::Range(1, 64)));
  app.set_version_flag("--version", std::string("dirsize (Foldwise) ") + FOLDWISE_VERSION);
  auto* directoryOption = app.add_option("DIRECTORY", directory, "the top directory (none with --import)");

  // Ages count back from one now, taken before anything is read; a stored
  // run is dated by it too.
  const auto started = std::chrono::system_clock::now();
  const int64_t now = static_cast<int64_t>(std::chrono::system_clock::to_time_t(started));
  try {
    app.parse(Arguments(argc, argv));
  } catch (const CLI::CallForHelp&) {
    return WriteOut(app.help());
  } catch (const CLI::CallForVersion&) {
    return WriteOut(app.version() + "\n");
  } catch (const CLI::ParseError& e) {
    return Fail(e.what());
  }

  // Kept until the process ends and its memory goes with it: freeing the
  // lines of a big run one by one would take a good part of its time.
  static TDirectorySizing& sizing = *new TDirectorySizing;
  try {
    sizing.SetLevelsToShow(StrToInt(levels));
  } catch (const EConvertError& e) {
    return Fail("--levels: " + e.Message());
  }
  TFileType fileType;
  std::string badType;
  if (!ParseTypes(types, fileType, badType)) return Fail("--types: unknown kind '" + badType + "'");
  const bool importing = importOption->count() > 0;
  const bool exporting = exportOption->count() > 0;
  if (importing) {
    if (directoryOption->count() > 0)
      return Fail("DIRECTORY and --import exclude each other: the tree comes from the export");
    if (importFrom.empty()) return Fail("--import: FILE is empty");
    if (options.oneFileSystem)
      return Fail("-x,--one-file-system applies to a scan, not to --import: the export was made with it or without");
    if (excludeOption->count() > 0 || excludeFromOption->count() > 0 || options.excludeCaches)
      return Fail("--exclude, --exclude-from and --exclude-caches apply to a scan, not to --import");
  } else {
    if (directoryOption->count() == 0) return Fail("DIRECTORY is required. Run 'dirsize --help' for more.");
    if (directory.empty()) return Fail("DIRECTORY is empty");
  }
  if (exporting && exportTo.empty()) return Fail("--export: FILE is empty");
  const bool exportOnly = exporting && exportTo == "-";
  const bool top = topOption->count() > 0;
  size_t topCount = 0;
  if (top && !ParseTop(topText, topCount)) return Fail("--top: '" + topText + "' is no whole number of at least 1");
  for (auto [option, text, cutoff] : {std::tuple{olderOption, &olderThan, &options.olderThan},
                                      std::tuple{newerOption, &newerThan, &options.newerThan}}) {
    if (option->count() == 0) continue;
    int64_t point = 0;
    std::string why;
    if (!ParseAgePoint(*text, now, point, why)) return Fail(option->get_name() + ": '" + *text + "' " + why);
    *cutoff = point;
  }
  // Every pattern is checked, and every pattern file read, before
  // anything is sized.
  for (const std::string& pattern : excludes) {
    if (const std::string why = ExcludePatternError(pattern); !why.empty())
      return Fail("--exclude: pattern '" + pattern + "' " + why);
    options.exclude.push_back(pattern);
  }
  for (const std::string& file : excludeFiles) {
    if (file.empty()) return Fail("--exclude-from: FILE is empty");
    try {
      for (std::string& pattern : ReadExcludeFile(file)) options.exclude.push_back(std::move(pattern));
    } catch (const Exception& e) {
      return Fail("--exclude-from: " + e.Message());
    }
  }
  if (options.olderThan && options.newerThan && *options.newerThan >= *options.olderThan)
    return Fail("--newer-than '" + newerThan + "' is not before --older-than '" + olderThan +
                "': no file could count");
  if (top && byType) return Fail("--top and --by-type exclude each other: print one table at a time");
  const char* table = top ? "--top" : byType ? "--by-type" : nullptr;
  // The report to compare with is read before the sizing, so that a bad
  // one costs no run.
  TSizingReport before;
  const bool comparing = compareOption->count() > 0 || sinceLast;
  const char* compareName = sinceLast ? "--since-last" : "--compare";
  // --compare @N: the N-th stored run back.
  size_t runsBack = sinceLast ? 1 : 0;
  if (compareOption->count() > 0 && compareWith.size() > 1 && compareWith[0] == '@' &&
      compareWith.find_first_not_of("0123456789", 1) == std::string::npos) {
    if (!ParseTop(compareWith.substr(1), runsBack))
      return Fail("--compare: '" + compareWith + "' counts no stored run: @1 is the newest");
  }
  const char* historyOnly = listHistory ? "--history-list" : clearHistory ? "--history-clear" : nullptr;
  if (listHistory && clearHistory)
    return Fail("--history-list and --history-clear exclude each other: one at a time");
  if (historyOnly != nullptr) {
    const std::pair<const char*, bool> sizingOnly[] = {
        {"--history", storeRun}, {"--since-last", sinceLast}, {"--compare", compareOption->count() > 0},
        {"--top", top},          {"--by-type", byType},       {"--export", exporting},
        {"--import", importing}, {"--format", clearHistory && app.count("--format") > 0}};
    for (const auto& [name, given] : sizingOnly) {
      if (given) return Fail(std::string(historyOnly) + " and " + name + " exclude each other: " + historyOnly +
                             " sizes nothing and prints no report");
    }
  }
  if (importing && (storeRun || runsBack > 0))
    return Fail(std::string(storeRun ? "--history" : compareName) +
                " and --import exclude each other: the history holds sizings of directories on this system");
  if (keepOption->count() > 0 && !storeRun) return Fail("--history-keep applies to --history, which stores runs");
  if (storeIncomplete && !storeRun) return Fail("--history-incomplete applies to --history, which stores runs");
  size_t keep = kDefaultHistoryKeep;
  if (keepOption->count() > 0 && !ParseTop(keepText, keep))
    return Fail("--history-keep: '" + keepText + "' is no whole number of at least 1");
  if (sinceLast && compareOption->count() > 0)
    return Fail("--since-last and --compare exclude each other: one run to compare with");
  if (exportOnly && (comparing || table != nullptr || app.count("--format") > 0))
    return Fail(std::string(comparing ? compareName : table != nullptr ? table : "--format") +
                ": nothing else is printed with --export -, whose export takes standard output");
  if (comparing && table != nullptr)
    return Fail(std::string(table) + " and " + compareName + " exclude each other: " + compareName +
                " compares directory lines");
  if (comparing && runsBack == 0) {
    if (compareWith.empty()) return Fail("--compare: OLD is empty");
    try {
      before = ReadReportFile(compareWith);
    } catch (const EReportError& e) {
      return Fail(e.Message());
    }
  }

  // The export to import is read before anything is printed, so that a bad
  // one is a bad option.
  std::shared_ptr<TScanTree> imported;
  if (importing) {
    try {
      imported = ReadExportFile(importFrom);
    } catch (const EExportError& e) {
      return Fail(e.Message());
    }
    directory = imported->Origin().directory;
  }

  sizing.SetDirectory(directory);
  sizing.SetFileSpecs(specs);
  sizing.SetFileType(fileType);
  sizing.SetSortField(sort == "size" ? sfDirSize : sort == "files" ? sfDirFile : sfDirName);
  sizing.SetSortAscending(!descending);
  sizing.SetThreads(threads);
  sizing.SetCountOptions(options);
  TReportFormat reportFormat = TReportFormat::Text;
  ParseReportFormat(format, reportFormat);

  // The history of this directory and these counting options.
  const THistory history;
  THistoryKey key;
  if (storeRun || runsBack > 0 || historyOnly != nullptr) key = HistoryKeyOf(sizing, olderThan, newerThan);
  if (listHistory) return ListHistory(history, key, reportFormat);
  if (clearHistory) return ClearHistory(history, key);
  if (runsBack > 0) {
    std::vector<std::string> skipped;
    std::optional<TSizingReport> stored;
    try {
      stored = history.Load(key, runsBack, skipped);
    } catch (const EHistoryError& e) {
      return Fail(e.Message());
    }
    for (const std::string& message : skipped) Report(Escaped(message));
    if (!stored && sinceLast)
      return Fail("--since-last: no stored run of " + key.directory +
                  " with these counting options to compare with (--history stores one)");
    if (!stored)
      return Fail("--compare " + compareWith + ": fewer than " + std::to_string(runsBack) + " stored runs of " +
                  key.directory + " with these counting options");
    before = std::move(*stored);
  }
  // Every unreadable directory and entry, for the JSON report.
  std::vector<TSkipped> unreadable;
  // The stored report has them too.
  const bool collect = (reportFormat == TReportFormat::Json && !comparing) || storeRun;
  if (!quiet || collect) {
    sizing.OnSkip = [quiet, collect, &unreadable](const TSkipped& skipped) {
      const bool isUnreadable =
          skipped.kind == TSkipKind::UnreadableDirectory || skipped.kind == TSkipKind::UnreadableEntry;
      if (collect && isUnreadable) unreadable.push_back(skipped);
      if (quiet) return;
      if (const std::string line = SkipLine(skipped); !line.empty()) Report(line);
    };
  }
  // Only an export needs the tree kept: a plain run keeps none.
  sizing.SetKeepTree(exporting && !importing);
  // The tables take every count of a file as the run makes it.
  TLargestFiles largest(topCount);
  TTypeTally typeTally;
  std::function<void(const TCountedFile&)> tableFile;
  if (top) tableFile = [&largest](const TCountedFile& file) { largest.Add(file); };
  if (byType) tableFile = [&typeTally](const TCountedFile& file) { typeTally.Add(file); };
  if (!importing) sizing.OnFile = tableFile;
  try {
    if (importing) {
      Recount(*imported, sizing.CountRules());
      sizing.ShowTree(imported);
      if (tableFile) ForEachCountedFile(*imported, sizing.CountRules(), tableFile);
      std::vector<bool> whole;
      std::vector<TSkipped> found = UnreadableOf(*imported, whole);
      for (size_t i = 0; i < found.size() && !quiet; ++i) {
        Report(whole[i] ? "cannot read directory " + Escaped(found[i].path) + ": unreadable when the export was made"
                        : "cannot read all of directory " + Escaped(found[i].path) +
                              ": read in part when the export was made");
      }
      if (collect) unreadable = std::move(found);
    } else {
      sizing.SetStartSizing(true);
    }
  } catch (const std::exception& e) {
    Report(Escaped(e.what()));
    return 1;
  }
  if (exporting) {
    // Written before the lines: when it fails, nothing is printed.
    const std::shared_ptr<TScanTree> tree = importing ? imported : sizing.Tree();
    try {
      if (tree == nullptr) throw Exception("the sizing kept no tree to export");
      WriteExportFile(*tree, exportTo, FOLDWISE_VERSION);
    } catch (const std::exception& e) {
      Report(Escaped(e.what()));
      return 1;
    }
  }
  if (sizing.Skipped().saturated) {
    Report("a total passed the largest count (" + FormatCount(std::numeric_limits<int64_t>::max(), 0) +
           ") and stopped at it");
  }

  const bool complete = sizing.Skipped().Complete();
  int code = complete ? 0 : 1;
  if (exportOnly) {
    // The export took standard output.
  } else if (comparing) {
    TSizingReport now =
        ReportOfResults(sizing.ResultList(), before.pathForm, sizing.TotDirSizes(), sizing.TotDirFiles());
    now.knowsOptions = true;
    now.options = ReportOptions(sizing);
    now.complete = complete;
    now.saturated = sizing.Skipped().saturated;
    now.unread = sizing.Skipped().unreadableDirectories > 0 || sizing.Skipped().unreadableEntries > 0;
    const TComparison comparison = Compare(before, now);
    if (reportFormat == TReportFormat::Json) {
      // Written as it is made: a comparison of many lines is never held
      // whole as text.
      int written = 0;
      WriteComparisonJson(comparison, [&written](std::string_view block) {
        written = WriteOut(block);
        return written == 0;
      });
      if (written != 0) code = 1;
    } else {
      std::string out;
      if (reportFormat == TReportFormat::Tsv) {
        out = ComparisonTsv(comparison);
      } else {
        for (const std::string& line : ComparisonLines(comparison)) out += line + "\n";
      }
      if (WriteOut(out) != 0) code = 1;
    }
  } else {
    // Written in blocks as the report is made, so that the output is never
    // held whole a second time.
    int written = 0;
    const TReportSink sink = [&written](std::string_view block) {
      written = WriteOut(block);
      return written == 0;
    };
    if (top) {
      WriteLargestFiles(reportFormat, sizing, largest.Sorted(), unreadable, sink);
    } else if (byType) {
      WriteTypeTable(reportFormat, sizing, typeTally.Rows(), unreadable, sink);
    } else {
      WriteReport(reportFormat, sizing, unreadable, sink);
    }
    if (written != 0) code = 1;
  }

  // Stored once the output is written (and after the comparison with the
  // run before it).
  if (storeRun) {
    if (!complete && !storeIncomplete) {
      Report("the run was not stored in the history: it did not read everything (--history-incomplete "
             "stores it, marked incomplete)");
    } else {
      try {
        history.Store(key, started, sizing, unreadable, keep);
      } catch (const EHistoryError& e) {
        Report(Escaped(e.Message()));
        code = 1;
      }
    }
  }
  return code;
}
