/*
 * Runs the built dirsize program as a child process and checks its exit code, standard output and
 * standard error, most often byte for byte. RunDirsize starts each child with a controlled
 * environment, output sink and user, and collects what it writes; the fixtures build a temporary
 * tree and the tests compare the output with lines computed from it. Reports in tsv and JSON are
 * parsed back and compared with the text form. Later groups save a report, an export or a stored
 * run first and then read it in a second run, so the order of the steps inside those tests
 * matters. Where another tool or user is needed and not available, some tests skip and others fail
 * with a message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <map>
#include <optional>
#include <tuple>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <zstd.h>

#include "FixtureTree.h"

// POSIX leaves this declaration to the program. It has to stay outside the namespace below to name
// the C library's variable.
extern char** environ;

namespace foldwise {
namespace {

using test::DirLine;
using test::kSeparatorText;
using test::SummaryText;
using test::TempTree;

// The code stays -1 when the pipes could not be made or a signal ended the child, so it cannot be
// taken for an exit status of the program, which is 0 to 255.
struct Output {
  int code = -1;
  std::string out, err;
  long peakKiB = 0;  // the child's largest resident set
};

// Where the child's standard output goes; only Pipe is read into
// Output::out.
enum class Sink { Pipe, DevFull, Closed, PipeWithoutReader };

// Callers name just the members they change, as in {.unprivileged = true, .program = ncdu_}. C++20
// wants such names in the order of declaration, so moving a member can stop callers from
// compiling.
struct Child {
  std::string locale = "C";   // as LC_ALL; empty: no locale variable at all
  Sink out = Sink::Pipe;
  bool unprivileged = false;  // when root, run as the user nobody
  std::string in{};           // a file for its standard input; empty: this process's
  std::string program = DIRSIZE_PATH;
  std::vector<std::string> env{};  // more variables, NAME=VALUE, in place of inherited ones
};

// Runs dirsize with `args`, SIGPIPE at its default action, and the
// environment without any locale variable but `child.locale` (and, run as
// nobody, without the thread checker's options). Exit code 77: the child
// could not give up root.
Output RunDirsize(const std::vector<std::string>& args, const Child& child = {}) {
  const std::string& locale = child.locale;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    // rfind with position 0 can match only at the start, so each test here is a prefix test.
    // LANGUAGE needs its own, because the prefix "LANG=" does not cover it.
    if (var.rfind("LC_", 0) == 0 || var.rfind("LANG=", 0) == 0 || var.rfind("LANGUAGE=", 0) == 0) continue;
    // Its suppressions file is one nobody may not reach (a clone under
    // /root), and dirsize has no threads of Qt to suppress.
    if (child.unprivileged && var.rfind("TSAN_OPTIONS=", 0) == 0) continue;
    // The comparison takes the name up to and including "=", so a new HOME=/x removes the
    // inherited HOME and leaves a variable such as HOMEDIR alone. Without this the child would get
    // the name twice, and which value counts would depend on who reads it.
    const bool replaced = std::any_of(child.env.begin(), child.env.end(), [&](const std::string& more) {
      return var.rfind(more.substr(0, more.find('=') + 1), 0) == 0;
    });
    if (!replaced) env.push_back(var);
  }
  env.insert(env.end(), child.env.begin(), child.env.end());
  if (!locale.empty()) env.push_back("LC_ALL=" + locale);

  std::vector<std::string> argvText = {child.program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  // The pointers go into the strings' own buffers, so argvText and env must not grow or be copied
  // from here on. Both arrays need a null pointer at the end for the exec call.
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  Output result;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec. With the default action restored, a write to a
    // pipe without a reader would kill dirsize, unless it deals with the signal itself, and the
    // test of failed writes depends on that.
    signal(SIGPIPE, SIG_DFL);
    int sink = outPipe[1];
    if (child.out == Sink::DevFull) sink = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (child.out == Sink::PipeWithoutReader) {
      int fds[2];
      sink = pipe2(fds, O_CLOEXEC) == 0 ? fds[1] : -1;
      // With the only read end closed, each write to this pipe fails with EPIPE. The close-on-exec
      // flag of the descriptor is not passed to the copy that dup2 makes on 1, so the program
      // still has it as its standard output.
      if (sink >= 0) close(fds[0]);
    }
    if (child.out == Sink::Closed) {
      // After this, number 1 is the lowest free descriptor and a later open in this child may get
      // it. The descriptor for the program is opened close-on-exec, so dirsize still starts
      // without a standard output.
      close(1);
    } else if (sink < 0 || dup2(sink, 1) < 0) {
      _exit(127);
    }
    dup2(errPipe[1], 2);
    if (!child.in.empty()) {
      const int in = open(child.in.c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0 || dup2(in, 0) < 0) _exit(127);
    }
    // The copies on 1 and 2 are what the program needs. The originals would otherwise be inherited
    // and stay open in it for its whole run.
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    // Opened before giving up root, so that the run does not depend on
    // nobody reaching the build tree (a clone under /root).
    const int program = open(argv[0], O_PATH | O_CLOEXEC);
    if (program < 0) _exit(127);
    // Privileges go last, after the opens above, and before the program runs. _exit leaves without
    // the exit handlers and buffered output inherited from the test process, which would otherwise
    // run or appear twice.
    if (child.unprivileged && !test::GiveUpRoot()) _exit(77);
    // Starting from the open descriptor needs no path lookup, so the directories above the program
    // need not be open to nobody. The call returns only when it fails, hence the 127 after it.
    fexecve(program, argv.data(), envp.data());
    _exit(127);
  }
  // The parent has to drop its own write ends. While one is open, reading never meets the end of
  // the data and the loop below would wait forever.
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are watched together. Reading one to its end first could leave the child blocked on
  // the other once that pipe is full, and then neither process would go on.
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not only POLLIN, because a closed pipe may report just POLLHUP.
      // The read then returns 0 and the branch below closes the descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll passes over negative descriptors, so the pipe drops out of the set while the other
        // keeps its place and its string.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child. The figure for all children together would
  // keep the largest run so far and spoil the memory check on the big import.
  wait4(pid, &status, 0, &usage);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peakKiB = usage.ru_maxrss;
  return result;
}

// Each line gets its line feed, the last one too, so a comparison with the result also checks that
// the output ends in one.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The expected figures below rest on this tree: Pics 30,000 bytes in 3 files, Docs 1,000 in 1,
// Docs/Old 100 in 2 and Data itself 300 in 2, together 31,400 bytes in 8 files.
class DirsizeTest : public ::testing::Test {
 protected:
  void SetUp() override { test::MakeDataTree(tree_); }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  TempTree tree_;
};

// Separator and summary are the same in each case, since the level, sort and thread options change
// the lines and not the totals. The loop adds them.
struct GoodCase {
  std::vector<std::string> options;
  std::vector<std::string> lines;  // without separator and summary
};

// At one level Docs stands for its subtree, 1,000 + 100 = 1,100 bytes in 3 files; at two it shows
// its own files and Old gets a line. Level 0 folds all into one line and -1 prints none, yet the
// totals remain. "$A" has to be read as a number deep enough to show Old, and leading blanks
// before a number are accepted.
TEST_F(DirsizeTest, PrintsTheSortedLinesSeparatorAndSummary) {
  const auto data = P("Data");
  const std::string pics = DirLine(30000, 3, data + "/Pics/");
  const std::string docsTree = DirLine(1100, 3, data + "/Docs/");
  const std::string docsOwn = DirLine(1000, 1, data + "/Docs/");
  const std::string old = DirLine(100, 2, data + "/Docs/Old/");
  const std::string top = DirLine(300, 2, data + "/");
  const std::vector<GoodCase> cases = {
      {{"--levels", "1", "--descending"}, {pics, docsTree, top}},
      // Defaults: one level, by size, ascending.
      {{}, {top, docsTree, pics}},
      {{"--ascending"}, {top, docsTree, pics}},
      {{"--levels", "0"}, {DirLine(31400, 8, data + "/")}},
      {{"--levels", "-1"}, {}},
      {{"--levels", "$A"}, {old, top, docsOwn, pics}},
      {{"--levels", "  2"}, {old, top, docsOwn, pics}},
      {{"--levels", "2", "--sort", "name", "--descending"}, {pics, old, docsOwn, top}},
      {{"--types", "hidden,system,normal"}, {top, docsTree, pics}},
      // Reading ahead or not, the same lines.
      {{"--threads", "1", "--levels", "2", "--sort", "name", "--descending"}, {pics, old, docsOwn, top}},
      {{"--threads", "4", "--levels", "2", "--sort", "name", "--descending"}, {pics, old, docsOwn, top}},
      {{"--threads=3", "--levels", "1", "--descending"}, {pics, docsTree, top}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> args = c.options;
    args.push_back(data);
    const Output r = RunDirsize(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = c.lines;
    lines.push_back(kSeparatorText);
    lines.push_back(SummaryText(31400, 8));
    EXPECT_EQ(r.out, Text(lines));
  }
}

TEST_F(DirsizeTest, SpecsOptionChoosesTheCountedFiles) {
  // Pics gives 30,000 bytes in 3 files, and one more matching file of 200 bytes makes 30,200 in 4.
  // The summary follows the specifications as well.
  const Output r = RunDirsize({"--levels", "0", "--specs", "*.jpg;*.doc", P("Data")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Text({DirLine(30200, 4, P("Data/")), kSeparatorText, SummaryText(30200, 4)}));
}

TEST_F(DirsizeTest, MissingDirectoryGivesOneLineOfZerosAndExitCode1) {
  // The result lines are still printed, with zeros, so a script gets its usual output. The failure
  // shows in the exit code and on standard error, where the path has its closing slash.
  const Output r = RunDirsize({"--levels", "0", P("missing")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Text({DirLine(0, 0, P("missing/")), kSeparatorText, SummaryText(0, 0)}));
  EXPECT_EQ(r.err, "dirsize: cannot read directory " + P("missing/") + ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(DirsizeTest, UnreadableDirectoryIsReportedAndGivesExitCode1) {
  // The same name appears in two spellings. The error report doubles a backslash and writes a tab
  // as \t, while the result line leaves both as they are; a line feed and the escape character are
  // escaped in both.
  struct Case {
    std::string name;  // of the directory made unreadable
    std::vector<std::string> options;
    std::string shown;  // its path in the report, after the top directory; empty: no report
    std::string listed;  // its name in its result line; empty: the name itself
  };
  const std::vector<Case> cases = {
      {"locked", {}, "locked/", ""},
      {"locked", {"--quiet"}, "", ""},
      {"new\nline\\n\t\x1b", {}, "new\\nline\\\\n\\t\\x1b/", "new\\nline\\n\t\\x1b"},
  };
  // dirsize runs as nobody, since root reads anything; nobody needs to
  // pass through the tree's root.
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  // Each case gets a top directory of its own, U0, U1 and so on. The directory locked in one case
  // would otherwise add its line and its error to the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown + (c.options.empty() ? "" : " " + c.options[0]));
    const std::string rel = "U" + std::to_string(n++);
    tree_.MakeFile(rel + "/f0", 1);
    tree_.MakeFile(rel + "/ok/f", 5);
    tree_.MakeFile(rel + "/" + c.name + "/secret", 100);
    // The mode is taken away after the file is inside, since an owner other than root could not
    // create it afterwards. The 100 bytes of that file must not show: the totals stay at 1 + 5 = 6
    // bytes in 2 files.
    ASSERT_EQ(chmod(P(rel + "/" + c.name).c_str(), 0000), 0);
    const std::string top = P(rel + "/");
    std::vector<std::string> args = c.options;
    args.push_back(P(rel));
    const Output r = RunDirsize(args, {.unprivileged = true});
    ASSERT_NE(r.code, 77) << "cannot give up root";
    EXPECT_EQ(r.code, 1);
    const std::string listed = c.listed.empty() ? c.name : c.listed;
    // Size order puts the unreadable directory first with zeros. It keeps its line in the result,
    // and --quiet changes standard error only, not this output or the exit code.
    EXPECT_EQ(r.out, Text({DirLine(0, 0, top + listed + "/"), DirLine(1, 1, top), DirLine(5, 1, top + "ok/"),
                           kSeparatorText, SummaryText(6, 2)}));
    const std::string report = "dirsize: cannot read directory " + top + c.shown + ": " + std::strerror(EACCES) + "\n";
    EXPECT_EQ(r.err, c.shown.empty() ? "" : report);
  }
}

// A name with line breaks cannot forge a separator or a summary: control
// characters but tab are escaped in the lines, other names are unchanged.
TEST_F(DirsizeTest, ControlCharactersInNamesCannotForgeLines) {
  // The name would print, if not escaped, as a full separator line and a summary of 42 bytes. The
  // expected output below has it on a single line, and the true totals of 9 bytes in 3 files
  // follow.
  const std::string fake = "Total: " + std::string(88, '=') + "\n           42 Bytes in         1 Files";
  const std::string forged = "zz\n" + fake;
  tree_.MakeFile("F/f", 1);
  tree_.MakeFile("F/" + forged + "/g", 3);
  // This name mixes what stays and what changes: the tab and the literal backslash with n are
  // printed as they are, and the byte 7F becomes \x7f.
  tree_.MakeFile("F/t\tb\\n\x7f/h", 5);
  const std::string top = P("F/");
  const Output r = RunDirsize({"--levels", "1", P("F")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string shown = "zz\\nTotal: " + std::string(88, '=') + "\\n           42 Bytes in         1 Files";
  EXPECT_EQ(r.out, Text({DirLine(1, 1, top), DirLine(3, 1, top + shown + "/"), DirLine(5, 1, top + "t\tb\\n\\x7f/"),
                         kSeparatorText, SummaryText(9, 3)}));
}

// An option with nothing after "=" has an empty value and must not take the next argument instead.
// Otherwise --specs= would swallow the directory and the run would fail for lack of one.
TEST_F(DirsizeTest, EmptyValueAfterEqualsIsAnEmptyValue) {
  const std::string data = P("Data");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // An empty list of specifications matches no file, so the directory still gets its line, with
  // zeros. An empty list of types is different and counts as "normal", which gives the full 31,400
  // bytes.
  const std::string zeros = Text({DirLine(0, 0, data + "/"), kSeparatorText, SummaryText(0, 0)});
  const std::vector<Case> cases = {
      {{"--levels", "0", "--specs=", data}, 0, zeros, ""},
      // The empty set counts as "normal".
      {{"--levels", "0", "--types=", data}, 0, Text({DirLine(31400, 8, data + "/"), kSeparatorText,
                                                     SummaryText(31400, 8)}), ""},
      // Empty members of the list are left out wherever they stand.
      {{"--levels", "0", "--types", ",normal", data}, 0, Text({DirLine(31400, 8, data + "/"), kSeparatorText,
                                                               SummaryText(31400, 8)}), ""},
      {{"--levels", "0", "--types", "normal,", data}, 0, Text({DirLine(31400, 8, data + "/"), kSeparatorText,
                                                               SummaryText(31400, 8)}), ""},
      {{"--levels", "0", "--types", "hidden,,normal,", data}, 0, Text({DirLine(31400, 8, data + "/"), kSeparatorText,
                                                                       SummaryText(31400, 8)}), ""},
      // An empty value is named as '' in the message.
      {{"--threads", "", data}, 2, "", "dirsize: --threads: Value '' not in range 1 to 64\n"},
      {{"--threads=", data}, 2, "", "dirsize: --threads: Value '' not in range 1 to 64\n"},
      {{"--sort=", data}, 2, "", "dirsize: --sort: '' not in {size,files,name}\n"},
      {{"--format=", data}, 2, "", "dirsize: --format: '' not in {text,tsv,json}\n"},
      {{"--levels=", data}, 2, "", "dirsize: --levels: '' is not a valid integer value\n"},
      // A value given on its own is taken whole, "=" and all.
      {{"--levels", "0", "--specs", "--types=", data}, 0, zeros, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "] ";
    SCOPED_TRACE(label);
    const Output r = RunDirsize(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Values taken from the command line come back in the message, so a line feed inside one must not
// break the message in two. The last check of the loop counts the line feeds to prove it.
TEST_F(DirsizeTest, EchoedValuesShowControlCharactersEscaped) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"--levels", "2\n"}, "'2\\n'"},
      {{"--levels", "\t2\r"}, "'\\t2\\r'"},
      {{"--levels", "\x01\x1b\x7f"}, "'\\x01\\x1b\\x7f'"},
      // A backslash is doubled, so this differs from a line break.
      {{"--levels", "2\\n"}, "'2\\\\n'"},
      // Bytes from 0x80 up (here UTF-8) stay as they are.
      {{"--levels", "\xc3\xa9\n"}, "'\xc3\xa9\\n'"},
      {{"--types", "normal,hid\nden"}, "'hid\\nden'"},
      {{"--sort", "na\nme"}, "na\\nme"},
      {{"--bo\ngus"}, "--bo\\ngus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::vector<std::string> args = c.args;
    args.push_back(P("Data"));
    const Output r = RunDirsize(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The cases cover unknown options, values of the wrong kind or out of range, a missing value, two
// options that exclude each other, and none, an empty or a second directory. " 7 " is refused for
// its trailing blank, though blanks before a number pass in an earlier test.
TEST_F(DirsizeTest, BadArgumentsGiveOneLineOnStandardErrorAndExitCode2) {
  const std::string data = P("Data");
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", data},
      {"--levels", "abc", data},
      {"--levels", "1.5", data},
      {"--levels", " 7 ", data},
      {"--levels", "", data},
      {"--levels", "99999999999", data},
      {"--levels"},
      {"--types", "normal,shiny", data},
      {"--sort", "date", data},
      {"--threads", "0", data},
      {"--threads", "many", data},
      {"--ascending", "--descending", data},
      {},
      {""},
      {data, data},
  };
  for (const auto& args : cases) {
    std::string label;
    for (const auto& a : args) label += "[" + a + "] ";
    SCOPED_TRACE(label);
    const Output r = RunDirsize(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // Exactly one line feed, standing at the end, with at least one other character before it: the
    // message is one complete line. Standard output stays empty, so a script cannot take an error
    // for a result.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_GT(r.err.size(), 1u);
  }
}

// The child gets the locale as LC_ALL, with the other locale variables removed. The second case
// needs de_DE.UTF-8 installed on the machine, since otherwise its separator cannot be found.
TEST_F(DirsizeTest, ThousandsSeparatorComesFromTheLocale) {
  struct Case {
    const char* locale;
    const char* bytes;
  };
  const Case cases[] = {{"C", "31,400"}, {"de_DE.UTF-8", "31.400"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const Output r = RunDirsize({"--levels", "0", P("Data")}, {.locale = c.locale});
    EXPECT_EQ(r.code, 0);
    // The number is set to the right in 13 columns: "31,400" has 6 characters, so 7 blanks go
    // before it. The line is put together here because the separator changes with the case.
    const std::string bytes = std::string(13 - std::strlen(c.bytes), ' ') + c.bytes;
    EXPECT_EQ(r.out, bytes + " Bytes in         8 Files  -  " + P("Data/") + "\n" + kSeparatorText + "\n" + bytes +
                         " Bytes in         8 Files\n");
  }
}

TEST(DirsizeInfoTest, VersionAndHelp) {
  const Output version = RunDirsize({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_NE(version.out.find("1.20"), std::string::npos) << version.out;
  // The version has to be a single line, so that a script can read it whole.
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

  const Output help = RunDirsize({"--help"});
  EXPECT_EQ(help.code, 0);
  // The help text must name each of these options. The short and long form of the file system
  // option are expected joined by a comma, as the parser prints them.
  for (const char* option : {"--levels", "--hidden-dirs", "--disk-usage", "--links-once", "-x,--one-file-system",
                             "--format"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The default of --threads in words: the manual page made from the help
  // must not depend on the machine that builds it.
  EXPECT_NE(help.out.find("  --threads INT:INT in [1 - 64]\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("default: the number of processors, at most 16"),
            std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

TEST(DirsizeSaturationTest, TotalPastTheLargestCountIsReportedAndGivesExitCode1) {
  // A file of the largest count of bytes and one more byte; only tmpfs
  // takes such a file.
  struct ShmDir {
    // mkdtemp writes the final name over the X characters in place, so `path` has to be declared,
    // and thereby initialized, before `made`. The destructor removes the folder only if it was
    // made here.
    std::string path = "/dev/shm/foldwise-test-XXXXXX";
    bool made = mkdtemp(path.data()) != nullptr;
    ~ShmDir() {
      std::error_code ec;
      if (made) std::filesystem::remove_all(path, ec);
    }
  } dir;
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  const auto makeFile = [&](const char* name, int64_t size) {
    // ftruncate sets the length without writing data, so a file of the largest 64-bit size takes
    // almost no memory. File systems with a lower limit refuse it, and the test is then skipped.
    const int fd = open((dir.path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool done = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0) close(fd);
    return done;
  };
  if (!dir.made || !makeFile("big", kLargest) || !makeFile("one", 1)) GTEST_SKIP() << "no tmpfs at /dev/shm";

  const std::vector<std::string> runs[] = {{}, {"--quiet"}};
  for (const auto& options : runs) {
    SCOPED_TRACE(options.empty() ? "" : options[0]);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--levels", "0", dir.path});
    const Output r = RunDirsize(args);
    // The bytes stop at the largest count and do not wrap to a negative number, while the file
    // count goes on to 2. --quiet does not silence this message, because the printed total is no
    // longer exact.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Text({DirLine(kLargest, 2, dir.path + "/"), kSeparatorText, SummaryText(kLargest, 2)}));
    EXPECT_EQ(r.err, "dirsize: a total passed the largest count (9,223,372,036,854,775,807) and stopped at it\n");
  }
}

TEST(DirsizeWriteTest, FailedWritesGiveOneLineAndExitCode1) {
  // Result lines well over the 64 KiB a pipe or stdio buffer takes.
  TempTree tree;
  // Each name is 65 characters long, and 1,500 lines with the columns and path around it come to
  // more than 128 KiB. The assertion below checks this, so that writes fail in the middle of the
  // output and not only at its end.
  for (int i = 0; i < 1500; ++i) tree.MakeDir("W/" + std::to_string(10000 + i) + std::string(60, 'd'));
  const std::vector<std::string> results = {"--levels", "1", tree.Path("W")};
  ASSERT_GT(RunDirsize(results).out.size(), 128u * 1024);

  struct Case {
    const char* label;
    Sink sink;
    int error;
  };
  const Case sinks[] = {
      {"/dev/full", Sink::DevFull, ENOSPC},
      {"closed", Sink::Closed, EBADF},
      {"pipe without reader", Sink::PipeWithoutReader, EPIPE},
  };
  // The format options go to the front, so the directory stays the last argument.
  std::vector<std::string> tsv = results, json = results;
  tsv.insert(tsv.begin(), {"--format", "tsv"});
  json.insert(json.begin(), {"--format", "json"});
  // The three long outputs overrun the buffers, while --help and --version fit into one. Their
  // failure can come out as late as the final flush, so the program has to check that as well.
  const std::vector<std::string> runs[] = {results, tsv, json, {"--help"}, {"--version"}};
  for (const auto& c : sinks) {
    for (const auto& args : runs) {
      SCOPED_TRACE(std::string(c.label) + ", " + args[0]);
      const Output r = RunDirsize(args, {.out = c.sink});
      // With no reader on the pipe, the default SIGPIPE would end the child and give -1. An exit
      // code of 1 and the EPIPE message show that the program outlives the signal and reports the
      // error itself.
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, std::string("dirsize: cannot write the results: ") + std::strerror(c.error) + "\n");
    }
  }
}

// ---------------------------------------------------------------------------
// The counting options and the formats for scripts.

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  // Empty parts between two separators are kept, but nothing follows a separator at the very end,
  // and an empty text gives no part. "a\n" splits into one part, not two.
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// A tsv path with its escapes undone.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the end of the text has nothing to escape and is kept. Otherwise the loop
    // steps over both characters at once, so a doubled backslash followed by t becomes a backslash
    // and a t, not a tab.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// One directory line of a report read back.
struct Record {
  int64_t bytes, files;
  std::string kind, path;
};

// The totals start at -1, which no report can give, so a report without a totals row does not pass
// for one that counted nothing.
struct Parsed {
  std::vector<Record> records;
  int64_t bytes = -1, files = -1;
};

Parsed ParseTsv(const std::string& out) {
  Parsed parsed;
  // The checks here use EXPECT and go on after a failure, because a function that returns a value
  // cannot use ASSERT. The returns and the `continue` keep bad input from being indexed.
  std::vector<std::string> lines = SplitAt(out, '\n');
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return parsed;
  EXPECT_EQ(lines.front(), "bytes\tfiles\tkind\tpath");
  for (size_t i = 1; i < lines.size(); ++i) {
    // The totals row ends in an empty path, and SplitAt drops an empty part at the end. With one
    // more tab added, such a row gives 4 fields, as an ordinary row does.
    const std::vector<std::string> fields = SplitAt(lines[i] + "\t", '\t');  // the last may be empty
    EXPECT_EQ(fields.size(), 4u) << lines[i];
    if (fields.size() != 4) continue;
    if (fields[2] == "total") {
      EXPECT_EQ(i + 1, lines.size()) << "the totals end the report";
      parsed.bytes = std::stoll(fields[0]);
      parsed.files = std::stoll(fields[1]);
      EXPECT_EQ(fields[3], "");
    } else {
      parsed.records.push_back({std::stoll(fields[0]), std::stoll(fields[1]), fields[2], Unescaped(fields[3])});
    }
  }
  return parsed;
}

// The parsed document goes back to the caller through `doc` for checks on other members. at()
// throws on a missing member, so a report of the wrong shape fails the test.
Parsed ParseJson(const std::string& out, nlohmann::json& doc) {
  Parsed parsed;
  doc = nlohmann::json::parse(out);
  for (const auto& line : doc.at("lines")) {
    parsed.records.push_back({line.at("bytes").get<int64_t>(), line.at("files").get<int64_t>(),
                              line.at("kind").get<std::string>(), line.at("path").get<std::string>()});
  }
  parsed.bytes = doc.at("totals").at("bytes").get<int64_t>();
  parsed.files = doc.at("totals").at("files").get<int64_t>();
  return parsed;
}

// The text form the records of a report stand for.
std::string AsText(const Parsed& parsed) {
  // Turning parsed records back into text lets a test compare order, numbers, paths and totals
  // with the text output in one step. Text lines do not show the kind, so that field is checked
  // separately.
  std::vector<std::string> lines;
  for (const Record& r : parsed.records) lines.push_back(DirLine(r.bytes, r.files, r.path));
  lines.push_back(kSeparatorText);
  lines.push_back(SummaryText(parsed.bytes, parsed.files));
  return Text(lines);
}

class DirsizeReportTest : public ::testing::Test {
 protected:
  void SetUp() override { test::MakeOptionsTree(tree_); }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  // The directory goes last, after the options, and `args` is a copy, so the caller can use its
  // list again for the next run.
  Output Run(std::vector<std::string> args, const std::string& top) {
    args.push_back(top);
    return RunDirsize(args);
  }
  TempTree tree_;
};

TEST_F(DirsizeReportTest, CountingOptionsChangeWhatIsCounted) {
  // The expected sizes are measured on the files themselves, since the blocks that a file takes
  // depend on the file system the tests run on.
  const auto bytes = [&](const std::vector<std::string>& names, bool du) {
    int64_t sum = 0;
    for (const auto& n : names) sum += test::CountedBytes(P(n), du);
    return sum;
  };
  // T/h1, T/sub/h2 and T/.cache/h3 are names of one file. Without --links-once each visible name
  // counts, which gives 6 files, or 9 with the hidden directory. `all` is for --links-once and
  // holds just T/h1 of the three, so it has 7.
  const std::vector<std::string> plain = {"T/a", "T/sparse", "T/h1", "T/sub/h2", "T/sub/o2", "T/vis/v"};
  const std::vector<std::string> all = {"T/a", "T/sparse", "T/h1", "T/sub/o2", "T/vis/v", "T/.cache/x",
                                        "T/.cache/deep/y"};
  std::vector<std::string> hidden = plain;
  hidden.insert(hidden.end(), {"T/.cache/x", "T/.cache/h3", "T/.cache/deep/y"});
  std::vector<std::string> once = plain;
  // The top's own files are met before those of its subdirectories, so h1 is the name that counts
  // and h2 drops out.
  std::erase(once, "T/sub/h2");
  struct Case {
    std::vector<std::string> options;
    int64_t bytes, files;
  };
  const std::vector<Case> cases = {
      {{}, bytes(plain, false), 6},
      {{"-x"}, bytes(plain, false), 6},
      {{"--one-file-system"}, bytes(plain, false), 6},
      {{"--hidden-dirs"}, bytes(hidden, false), 9},
      {{"--disk-usage"}, bytes(plain, true), 6},
      {{"--links-once"}, bytes(once, false), 5},
      {{"--hidden-dirs", "--disk-usage", "--links-once", "-x", "--threads", "1"}, bytes(all, true), 7},
      {{"--hidden-dirs", "--disk-usage", "--links-once", "-x", "--threads", "8"}, bytes(all, true), 7},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--levels", "0"});
    // Level 0 gives one line for the whole tree, so the line and the summary must show the same
    // two numbers. The -x cases expect the plain result, since the tree lies on one file system.
    const Output r = Run(args, P("T"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Text({DirLine(c.bytes, c.files, P("T/")), kSeparatorText, SummaryText(c.bytes, c.files)}));
  }
}

TEST_F(DirsizeReportTest, TsvAndJsonCarryTheLinesTotalsAndOrderOfTheText) {
  const std::vector<std::vector<std::string>> cases = {
      {"--levels", "0"},
      {"--levels", "1", "--hidden-dirs"},
      {"--levels", "2", "--sort", "name", "--descending", "--hidden-dirs", "--disk-usage"},
      {"--levels", "5", "--sort", "files", "--links-once", "--specs", "*1;h*;?"},
      {"--levels", "-1"},
  };
  for (const auto& options : cases) {
    std::string label;
    for (const auto& o : options) label += o + " ";
    SCOPED_TRACE(label);
    const Output text = Run(options, P("T"));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--format", "tsv"});
    const Output tsv = Run(args, P("T"));
    // The last argument at this point is "tsv" and is replaced in place, so the two runs differ in
    // nothing but the format.
    args.back() = "json";
    const Output json = Run(args, P("T"));
    ASSERT_EQ(text.code, 0);
    EXPECT_EQ(tsv.code, 0);
    EXPECT_EQ(json.code, 0);
    // The text output is the reference: the tsv and JSON records, written again as text, must give
    // it byte for byte, which covers the sort order too. The case with level -1 has totals and no
    // records.
    EXPECT_EQ(AsText(ParseTsv(tsv.out)), text.out);
    nlohmann::json doc;
    const Parsed fromJson = ParseJson(json.out, doc);
    EXPECT_EQ(AsText(fromJson), text.out);
    EXPECT_EQ(doc.at("directory"), P("T"));
    EXPECT_TRUE(doc.at("complete").get<bool>());
    // Each option list above begins with --levels and its value, so the number stands at index 1.
    // A new case has to keep this order.
    EXPECT_EQ(doc.at("options").at("levels"), std::stoi(options[1]));
  }

  // Which lines are own files and which whole subtrees.
  const Output levelOne = Run({"--levels", "1", "--format", "tsv"}, P("T"));
  // At one level the top stands for its own files and each directory below for its whole subtree.
  // The list is sorted on both sides, because only the kinds matter here.
  std::vector<std::string> kinds;
  for (const Record& r : ParseTsv(levelOne.out).records) kinds.push_back(r.kind + " " + r.path);
  EXPECT_EQ(test::Sorted(kinds), test::Sorted({"files " + P("T/"), "tree " + P("T/sub/"), "tree " + P("T/vis/")}));

  // The options in force.
  const Output all = Run({"--levels", "0", "--format", "json", "--types", "hidden,normal", "--sort", "name",
                          "--descending", "--hidden-dirs", "--disk-usage", "--links-once", "-x"},
                         P("T"));
  const nlohmann::json options = nlohmann::json::parse(all.out).at("options");
  // The object is compared whole, so an option that appears in the report without having been
  // asked for fails the test as much as a wrong value.
  EXPECT_EQ(options, nlohmann::json::parse(R"({"levels": 0, "specs": "*.*", "types": ["hidden", "normal"],
      "sort": "name", "ascending": false, "hidden_dirs": true, "disk_usage": true, "links_once": true,
      "one_file_system": true})"));
}

TEST_F(DirsizeReportTest, TsvEscapesMakeEveryRecordOneLine) {
  const std::vector<std::string> names = {"tab\there", "new\nline", "cr\rhere", "back\\slash", "\\t"};
  // The sizes rise from 1 to 5 in the order of the names, so sorting by size fixes the order of
  // the rows. The top has no files of its own and comes first with 0; the total is 15 bytes in 5
  // files.
  for (size_t i = 0; i < names.size(); ++i) tree_.WriteFile("E/" + names[i] + "/f", static_cast<int64_t>(i + 1));
  const Output r = Run({"--levels", "1", "--sort", "size", "--format", "tsv"}, P("E"));
  EXPECT_EQ(r.code, 0);
  const std::string top = P("E/");
  // The last two names show why the backslash itself must be escaped: the name made of a backslash
  // and t becomes \\t with the backslash doubled, and so differs from a tab.
  EXPECT_EQ(r.out, "bytes\tfiles\tkind\tpath\n"
                   "0\t0\tfiles\t" + top + "\n"
                   "1\t1\ttree\t" + top + "tab\\there/\n"
                   "2\t1\ttree\t" + top + "new\\nline/\n"
                   "3\t1\ttree\t" + top + "cr\\rhere/\n"
                   "4\t1\ttree\t" + top + "back\\\\slash/\n"
                   "5\t1\ttree\t" + top + "\\\\t/\n"
                   "15\t5\ttotal\t\n");
}

TEST_F(DirsizeReportTest, JsonGivesANameThatIsNotUtf8AsReplacementAndHex) {
  tree_.WriteFile("N/ok\xc3\xa9/f", 1);
  tree_.WriteFile("N/bad\xff\xfe/f", 2);
  const Output r = Run({"--levels", "1", "--sort", "size", "--format", "json"}, P("N"));
  EXPECT_EQ(r.code, 0);
  const nlohmann::json doc = nlohmann::json::parse(r.out);  // throws on anything but UTF-8
  const nlohmann::json& lines = doc.at("lines");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].at("path"), P("N/ok\xc3\xa9/"));
  // path_hex is given only where the path is not valid UTF-8, so a reader has to look for it first
  // and use `path` when it is missing.
  EXPECT_FALSE(lines[1].contains("path_hex"));
  const std::string raw = P("N/bad\xff\xfe/");
  // The hex covers the whole path with the directories above, not only the odd name. The bytes are
  // taken as unsigned, since shifting a negative char would give a wrong index.
  std::string hex;
  for (const unsigned char c : raw) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  EXPECT_EQ(lines[2].at("path_hex"), hex);
  // Each of the two invalid bytes is replaced by its own U+FFFD. Different names can therefore
  // look alike in `path`, and path_hex tells them apart.
  EXPECT_EQ(lines[2].at("path"), P("N/bad\xef\xbf\xbd\xef\xbf\xbd/"));
}

TEST_F(DirsizeReportTest, JsonListsWhatCouldNotBeRead) {
  // The run below is made as nobody, who has to pass through the tree's root directory to reach U.
  // Root itself would read the locked directory and nothing would be listed.
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  tree_.WriteFile("U/ok/f", 5);
  tree_.WriteFile("U/locked/f", 7);
  ASSERT_EQ(chmod(P("U/locked").c_str(), 0000), 0);
  const Output r = RunDirsize({"--quiet", "--format", "json", P("U")}, {.unprivileged = true});
  ASSERT_NE(r.code, 77) << "cannot give up root";
  EXPECT_EQ(r.code, 1);
  // --quiet empties standard error, but the JSON report still lists the directory and its error,
  // and the exit code remains 1.
  EXPECT_EQ(r.err, "");
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_FALSE(doc.at("complete").get<bool>());
  EXPECT_EQ(doc.at("unreadable"), nlohmann::json::parse("[{\"path\": \"" + P("U/locked/") + "\", \"error\": \"" +
                                                         std::strerror(EACCES) + "\"}]"));
}

TEST_F(DirsizeReportTest, UnknownFormatIsABadOption) {
  // A format outside the known set is refused before any sizing, with the one error line and exit
  // code of the other bad options.
  const Output r = Run({"--format", "csv"}, P("T"));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// A report saved, the tree changed (Pics grew, Docs/Old went, New came),
// then dirsize --compare against the saved report.
class DirsizeCompareTest : public DirsizeTest {
 protected:
  // Saves dirsize's output for `args` on the data tree as `name`.
  void Save(const std::string& name, std::vector<std::string> args) {
    args.push_back(P("Data"));
    const Output r = RunDirsize(args);
    // A failed ASSERT in a helper ends only the helper, not the test that called it. The report is
    // then not saved, and the comparison after it fails as well.
    ASSERT_EQ(r.code, 0);
    // The stream is a temporary, so it is closed and its data written out at the end of this
    // statement, before the next run reads the file.
    std::ofstream(P(name), std::ios::binary) << r.out;
  }
  // The changes add up to 5,000 - 100 + 7 = +4,907 bytes and +1 - 2 + 1 = 0 files, which the tests
  // below expect as the total change: 31,400 becomes 36,307, with 8 files on both sides.
  void ChangeTree() {
    tree_.MakeFile("Data/Pics/p4.jpg", 5000);
    std::filesystem::remove_all(P("Data/Docs/Old"));
    tree_.MakeFile("Data/New/n.txt", 7);
  }
};

TEST_F(DirsizeCompareTest, TextComparisonListsNewGoneAndChangedDirectories) {
  // The report is saved beside Data and not in it, so it does not count in the second run.
  Save("old.txt", {"--levels", "2"});
  ChangeTree();
  // At two levels Docs and Docs/Old have lines of their own. Docs therefore stays unchanged when
  // Old goes, and the removed directory appears with its own loss of 100 bytes.
  const Output r = RunDirsize({"--levels", "2", "--compare", P("old.txt"), P("Data")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string data = P("Data");
  EXPECT_EQ(r.out, Text({"       +5,000 Bytes in        +1 Files  -  " + data + "/Pics/",
                         "           +7 Bytes in        +1 Files  -  " + data + "/New/ (new)",
                         "         -100 Bytes in        -2 Files  -  " + data + "/Docs/Old/ (gone)",
                         kSeparatorText,
                         "       31,400 Bytes in         8 Files  -  before",
                         "       36,307 Bytes in         8 Files  -  now",
                         "       +4,907 Bytes in         0 Files  -  change: 1 new, 1 gone, 1 changed, 2 unchanged"}));
}

TEST_F(DirsizeCompareTest, JsonComparisonOfAJsonReportTellsTheLevelsDiffer) {
  // A JSON report holds the options it was made with, which is what lets the comparison tell that
  // the levels differ.
  Save("old.json", {"--levels", "2", "--format", "json"});
  ChangeTree();
  const Output r = RunDirsize({"--levels", "1", "--compare", P("old.json"), "--format", "json", P("Data")});
  EXPECT_EQ(r.code, 0);
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  std::vector<std::string> changes;
  for (const auto& line : doc.at("lines"))
    changes.push_back(line.at("change").get<std::string>() + " " + line.at("path").get<std::string>() + " " +
                      std::to_string(line.at("bytes").get<int64_t>()) + " " +
                      std::to_string(line.at("files").get<int64_t>()));
  const std::string data = P("Data");
  EXPECT_EQ(changes, (std::vector<std::string>{"changed " + data + "/Pics/ 5000 1", "new " + data + "/New/ 7 1",
                                               "gone " + data + "/Docs/Old/ -100 -2"}));
  EXPECT_EQ(doc.at("total_change"), (nlohmann::json{{"bytes", 4907}, {"files", 0}}));
  // Docs was 1,000 bytes of own files at two levels. At one level its subtree is also 1,000, since
  // Old is gone by then, so it counts as unchanged along with the top, although it is counted
  // differently.
  EXPECT_EQ(doc.at("unchanged"), 2);
  // Docs and Pics were own-files lines at two levels, subtree lines at one.
  EXPECT_EQ(doc.at("kinds_differ"), 2);
  EXPECT_EQ(doc.at("options_differ"), nlohmann::json::parse(R"([{"option": "levels", "before": 2, "now": 1}])"));
}

TEST_F(DirsizeCompareTest, AnOldReportThatIsNoneOrCannotBeReadIsABadOption) {
  std::ofstream(P("bad.txt")) << "garbage\n";
  // The old report must be readable and well formed before anything is printed, so a bad one ends
  // the run with code 2 and no output. The messages name the file, and for bad contents also the
  // line and its text.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--compare", P("bad.txt")}, P("bad.txt") + " is not a sizing report: line 1: not a result line: \"garbage\""},
      {{"--compare", P("missing.txt")}, "cannot read " + P("missing.txt") + ": " + std::strerror(ENOENT)},
      {{"--compare="}, "--compare: OLD is empty"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(P("Data"));
    const Output r = RunDirsize(args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: " + c.err + "\n");
  }
}

// A new run that could not read everything says so beside its changes, in
// text and JSON; an old report's control bytes and quoted text reach the
// error line escaped once.
TEST_F(DirsizeCompareTest, AnIncompleteNewRunAndALookAlikePairAreNoted) {
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  // Both reports are saved before the locked directory exists, so the old side is complete and
  // only the new run is not.
  Save("old.txt", {});
  Save("old.json", {"--format", "json"});
  tree_.MakeFile("Data/locked/secret", 100);
  ASSERT_EQ(chmod(P("Data/locked").c_str(), 0000), 0);
  const Output text = RunDirsize({"--quiet", "--compare", P("old.txt"), P("Data")}, {.unprivileged = true});
  ASSERT_NE(text.code, 77) << "cannot give up root";
  EXPECT_EQ(text.code, 1);
  // The search for a line feed starts before the final one, so the substring is the last line. The
  // note comes after the change line.
  EXPECT_EQ(text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1), "This sizing could not read everything\n");
  const Output json =
      RunDirsize({"--quiet", "--format", "json", "--compare", P("old.json"), P("Data")}, {.unprivileged = true});
  EXPECT_EQ(json.code, 1);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc.at("now_complete"), false);
  EXPECT_EQ(doc.at("before_complete"), true);
  // The mode is given back before the removal, because an owner other than root could not list the
  // directory to empty it.
  ASSERT_EQ(chmod(P("Data/locked").c_str(), 0755), 0);
  std::filesystem::remove_all(P("Data/locked"));

  // "a<LF>b" and "a\nb" show alike in the lines; their sizes swapped read
  // as unchanged, and the note says why that may be.
  tree_.MakeFile("Data/a\nb/f", 1);
  tree_.MakeFile("Data/a\\nb/f", 2000);
  Save("alike.txt", {});
  // In text both names show as a\nb. The lines go by size, so the 1-byte line and then the
  // 2,000-byte line stand in the same order in both reports, and pairing in order finds no
  // difference although the files have swapped sizes.
  std::filesystem::resize_file(P("Data/a\nb/f"), 2000);
  std::filesystem::resize_file(P("Data/a\\nb/f"), 1);
  const Output alike = RunDirsize({"--compare", P("alike.txt"), P("Data")});
  EXPECT_EQ(alike.code, 0);
  EXPECT_NE(alike.out.find("change: 0 new, 0 gone, 0 changed, 5 unchanged\n"
                           "Paths shown more than once: 1 in the report before, 1 in this sizing; names that only "
                           "look the same pair in order (tsv and json reports give paths byte for byte)\n"),
            std::string::npos)
      << alike.out;
  // In tsv the two names are escaped differently and pair by their true bytes. The file with the
  // line feed in its path goes from 2,000 bytes to 1, which gives -1999.
  Save("alike.tsv", {"--format", "tsv"});
  std::filesystem::resize_file(P("Data/a\nb/f"), 1);
  EXPECT_NE(RunDirsize({"--format", "tsv", "--compare", P("alike.tsv"), P("Data")}).out.find("-1999\t0\tchanged\t"),
            std::string::npos);

  // A text report would have shown the escape character as \x1B, so a raw one means the file is no
  // such report. The message shows the character escaped, so the terminal does not act on it.
  std::ofstream(P("hostile.txt"), std::ios::binary) << "          100 Bytes in         2 Files  -  /x/\x1b]0;owned\a/\n";
  std::ofstream(P("quoted.txt"), std::ios::binary) << "a\\b\tc\n";
  const struct {
    std::string file, err;
  } bad[] = {
      {P("hostile.txt"), P("hostile.txt") + " is not a sizing report: line 1: the path \"/x/\\x1b]0;owned\\x07/\" holds the control character 0x1B, which the lines show escaped"},
      {P("quoted.txt"), P("quoted.txt") + " is not a sizing report: line 1: not a result line: \"a\\\\b\\tc\""},
  };
  for (const auto& c : bad) {
    const Output r = RunDirsize({"--compare", c.file, P("Data")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: " + c.err + "\n");
  }
}

// ---------------------------------------------------------------------------
// Scan exports: --export and --import.

std::string ReadAll(const std::string& path) {
  // Binary mode keeps the bytes as they are, which the compressed exports need. A file that cannot
  // be opened gives an empty string, and the checks on its contents then fail.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first list is taken by value, so a set of options can be extended for many runs without
// changing. A directory, where there is one, belongs at the end of the last list added.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class DirsizeExportTest : public DirsizeReportTest {
 protected:
  std::string E(const std::string& name) const { return P("exports/" + name); }
  void SetUp() override {
    DirsizeReportTest::SetUp();
    // The folder lies beside T, so an export written during a test does not add to the tree being
    // measured.
    tree_.MakeDir("exports");
  }
};

// Exported with a run's options, read back with them: the lines, totals and
// every format are those of the scan, at other levels and sorts too, and
// --compare works on the import as on a scan.
TEST_F(DirsizeExportTest, ImportedExportsGiveTheOutputOfTheScan) {
  // Importing has to apply the counting options again to the files in the export. Each set is
  // therefore used for the scan, the export and the import alike.
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"--hidden-dirs", "--types", "hidden,normal"},
      {"--hidden-dirs", "--types", "hidden,normal", "--disk-usage", "--links-once"},
      {"--specs", "h*;*.txt", "--links-once"},
  };
  for (const auto& options : optionSets) {
    std::string label;
    for (const auto& o : options) label += o + " ";
    SCOPED_TRACE(label);
    const Output scan = RunDirsize(With(options, {"--levels", "1", P("T")}));
    const Output exported = RunDirsize(With(options, {"--levels", "1", "--export", E("t.json"), P("T")}));
    EXPECT_EQ(exported.code, 0);
    EXPECT_EQ(exported.out, scan.out) << "the lines still go to standard output";
    // The export is made at one level and read at 3, 0 and 2. This works only if it holds the
    // whole tree and not the lines of the run that wrote it.
    for (const std::vector<std::string>& view : {std::vector<std::string>{"--levels", "3", "--sort", "name"},
                                                 {"--levels", "0", "--format", "tsv"},
                                                 {"--levels", "2", "--format", "json", "--descending"}}) {
      // The reference is a new scan with the same options, not a fixed text, so any format can be
      // compared byte for byte. The tree must not change between the export and this run.
      const Output fresh = RunDirsize(With(With(options, view), {P("T")}));
      const Output imported = RunDirsize(With(With(options, view), {"--import", E("t.json")}));
      EXPECT_EQ(imported.code, 0);
      EXPECT_EQ(imported.err, "");
      EXPECT_EQ(imported.out, fresh.out) << view[1];
    }
  }
  // The old report is written before the new file is added and the export after it, so the
  // comparison has exactly one change to find: 5 bytes in 1 file under T/vis.
  std::ofstream(E("old.txt")) << RunDirsize({"--levels", "2", P("T")}).out;
  tree_.WriteFile("T/vis/more", 5);
  ASSERT_EQ(RunDirsize({"--levels", "2", "--export", E("now.json"), P("T")}).code, 0);
  const Output compared = RunDirsize({"--levels", "2", "--compare", E("old.txt"), "--import", E("now.json")});
  EXPECT_EQ(compared.code, 0);
  EXPECT_EQ(compared.out, RunDirsize({"--levels", "2", "--compare", E("old.txt"), P("T")}).out);
  EXPECT_NE(compared.out.find("+5 Bytes in        +1 Files  -  " + P("T/vis/")), std::string::npos) << compared.out;
}

// gzip and zstd by the name, plain on standard output alone, read from
// standard input, and converted from one to another: each reads back to the
// same lines.
TEST_F(DirsizeExportTest, CompressedStandardOutputAndConvertedExportsReadBack) {
  const std::vector<std::string> options = {"--hidden-dirs", "--types", "hidden,normal", "--levels", "2"};
  const std::string expected = RunDirsize(With(options, {P("T")})).out;
  ASSERT_EQ(RunDirsize(With(options, {"--export", E("t.json.gz"), P("T")})).code, 0);
  ASSERT_EQ(RunDirsize(With(options, {"--export", E("t.json.zst"), P("T")})).code, 0);
  // The compression follows from the file name, so the first bytes must be the gzip and the zstd
  // signature. Without this check, a plain file under these names might still be read back and
  // pass.
  EXPECT_TRUE(ReadAll(E("t.json.gz")).starts_with("\x1f\x8b"));
  EXPECT_TRUE(ReadAll(E("t.json.zst")).starts_with("\x28\xb5\x2f\xfd"));

  const Output alone = RunDirsize(With(options, {"--export", "-", P("T")}));
  EXPECT_EQ(alone.code, 0);
  // With "-" the export takes standard output, and the result lines have to stay away, since they
  // would make the JSON invalid. The text must start with the format's version and metadata and
  // end with both arrays closed.
  EXPECT_TRUE(alone.out.starts_with("[1,2,{\"progname\":\"foldwise\",\"progver\":\"1.20\",\"timestamp\":"))
      << alone.out.substr(0, 100);
  EXPECT_TRUE(alone.out.ends_with("]]\n"));
  EXPECT_EQ(alone.out.find("Total: "), std::string::npos) << "the lines are not printed";
  std::ofstream(E("piped.json"), std::ios::binary) << alone.out;

  // zst -> gz -> plain.
  ASSERT_EQ(RunDirsize(With(options, {"--import", E("t.json.zst"), "--export", E("again.json.gz")})).code, 0);
  // This conversion is given no options, and yet the last file is read below with hidden files
  // asked for. The import with its defaults must therefore pass on entries that it would not count
  // itself.
  ASSERT_EQ(RunDirsize({"--import", E("again.json.gz"), "--export", E("again.json")}).code, 0);
  for (const char* name : {"t.json.gz", "t.json.zst", "again.json.gz", "again.json"}) {
    const Output r = RunDirsize(With(options, {"--import", E(name)}));
    EXPECT_EQ(r.code, 0) << name;
    EXPECT_EQ(r.out, expected) << name;
  }
  // The export arrives on standard input, which RunDirsize opens from a file, and must give the
  // same lines as the others.
  const Output piped = RunDirsize(With(options, {"--import", "-"}), {.in = E("piped.json")});
  EXPECT_EQ(piped.code, 0);
  EXPECT_EQ(piped.out, expected);
}

// Each export that cannot be read, and each misuse of the options, gives
// exactly one line on standard error, nothing on standard output and exit
// code 2.
TEST_F(DirsizeExportTest, BadExportsGiveOneLineAndExitCode2) {
  // Writes the file and returns its path, so a case can make its own input while the table is
  // being filled. Each case needs a name of its own, or it would overwrite the file of an earlier
  // one.
  const auto file = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(E(name), std::ios::binary) << bytes;
    return E(name);
  };
  ASSERT_EQ(RunDirsize({"--export", E("good.json.gz"), P("T")}).code, 0);
  ASSERT_EQ(RunDirsize({"--export", E("good.json.zst"), P("T")}).code, 0);
  // The good exports are cut in half below. Where the reader notices the cut depends on how the
  // data was packed, so those two cases check only the beginning and the end of the message.
  const std::string gz = ReadAll(E("good.json.gz"));
  const std::string zst = ReadAll(E("good.json.zst"));
  // Nothing ever writes to this fifo. A reader that simply opened it would wait forever, so
  // dirsize has to see that it is no regular file and refuse it.
  ASSERT_EQ(mkfifo(E("fifo").c_str(), 0644), 0);
  const std::string bad = " is not a scan export: ";
  struct Case {
    std::vector<std::string> args;
    std::string err;       // the line, without "dirsize: " and its LF
    bool endOnly = false;  // only its end is known (its place depends on compression)
  };
  // Columns count from 1 and point at the place of the trouble. In the "big" case the top's entry
  // fills columns 10 to 22, the next entry starts at 24 and the value of asize at 44, which is the
  // column expected. In "nameless" it is 24, the start of the entry without a name.
  const Case cases[] = {
      {{"--import", file("text", "hello\n")},
       E("text") + bad + "line 1, column 1: an export is a JSON array, which begins with '['"},
      {{"--import", file("object", "\n\n  {\"a\": 1}")},
       E("object") + bad + "line 3, column 3: an export is a JSON array, which begins with '['"},
      {{"--import", file("major", "[2,0,{},[{\"name\":\"/x\"}]]")},
       E("major") + bad + "line 1, column 2: major version 2, which is not read (only 1 is)"},
      {{"--import", file("cut", "[1,2,{},\n[{\"name\":\"/x\"},\n{\"name\":\"f\",\"as")},
       E("cut") + bad + "line 3, column 16: a string that does not end"},
      {{"--import", file("cut2", "[1,2,{},\n[{\"name\":\"/x\"},\n{\"name\":\"f\"}")},
       E("cut2") + bad + "line 3, column 13: the export ends early"},
      {{"--import", file("comma", "[1,2,{},[{\"name\":\"/x\"} {\"name\":\"f\"}]]")},
       E("comma") + bad + "line 1, column 24: expected ',' or ']'"},
      {{"--import", file("big", "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"f\",\"asize\":9223372036854775808}]]")},
       E("big") + bad + "line 1, column 44: asize: a number beyond the largest count (9223372036854775807)"},
      {{"--import", file("negative", "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"f\",\"dsize\":-4096}]]")},
       E("negative") + bad + "line 1, column 44: dsize: a negative number"},
      {{"--import", file("nameless", "[1,2,{},[{\"name\":\"/x\"},{\"asize\":1}]]")},
       E("nameless") + bad + "line 1, column 24: an entry without a name"},
      {{"--import", file("slash", "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a/b\"}]]")},
       E("slash") + bad + "line 1, column 24: a name holding '/'"},
      {{"--import", file("escape", "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\\qb\"}]]")},
       E("escape") + bad + "line 1, column 35: an unknown escape in a string"},
      {{"--import", file("raw", "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\tb\"}]]")},
       E("raw") + bad + "line 1, column 34: a control character in a string (it must be escaped)"},
      {{"--import", file("notop", "[1,2,{}]")},
       E("notop") + bad + "line 1, column 8: expected ',' and the top directory after the metadata"},
      {{"--import", file("topfile", "[1,2,{},{\"name\":\"/x\"}]")},
       E("topfile") + bad + "line 1, column 9: expected the top directory's array"},
      {{"--import", file("after", "[1,2,{},[{\"name\":\"/x\"}]] []")},
       E("after") + bad + "line 1, column 26: text after the end of the export"},
      {{"--import", file("empty", "")}, E("empty") + bad + "line 1, column 1: an empty file"},
      {{"--import", file("binary",
                         "\xbf"
                         "ncduEX1\x00\x00")},
       E("binary") + bad +
           "line 1, column 1: an export in ncdu's binary format (ncdu -O), which is not read: export with -o"},
      {{"--import", file("cut.gz", gz.substr(0, gz.size() / 2))}, ": the gzip data ends early", true},
      {{"--import", file("cut.zst", zst.substr(0, zst.size() / 2))}, ": the zstd data ends early", true},
      {{"--import", E("fifo")}, "cannot read " + E("fifo") + ": not a regular file"},
      {{"--import", E("")}, "cannot read " + E("") + ": " + std::strerror(EISDIR)},
      {{"--import", E("missing")}, "cannot read " + E("missing") + ": " + std::strerror(ENOENT)},
      {{"--import", E("text"), P("T")}, "DIRECTORY and --import exclude each other: the tree comes from the export"},
      {{"--import="}, "--import: FILE is empty"},
      {{"--export=", P("T")}, "--export: FILE is empty"},
      {{"-x", "--import", E("good.json.gz")},
       "-x,--one-file-system applies to a scan, not to --import: the export was made with it or without"},
      {{"--export", "-", "--compare", E("text"), P("T")},
       "--compare: nothing else is printed with --export -, whose export takes standard output"},
      {{"--levels", "2"}, "DIRECTORY is required. Run 'dirsize --help' for more."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args.front());
    const Output r = RunDirsize(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    if (c.endOnly) {
      // The path is the last argument in both of these cases, which lets the check put together
      // the beginning of the message from it.
      EXPECT_TRUE(r.err.starts_with("dirsize: " + c.args.back() + bad + "line ")) << r.err;
      EXPECT_TRUE(r.err.ends_with(c.err + "\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, "dirsize: " + c.err + "\n");
    }
  }
  // A file this user may not read.
  const Output locked = RunDirsize({"--import", E("good.json.gz")}, {.unprivileged = true});
  // The first run only finds out whether the child can become nobody. If not, this part is passed
  // over in silence. The mode is then set to 0, so the second run fails on opening the file.
  if (locked.code != 77) {
    chmod(E("good.json.gz").c_str(), 0);
    const Output r = RunDirsize({"--import", E("good.json.gz")}, {.unprivileged = true});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: cannot read " + E("good.json.gz") + ": " + std::strerror(EACCES) + "\n");
  }
}

// An export that cannot be written fails the run: one line, exit code 1,
// nothing on standard output.
TEST_F(DirsizeExportTest, AnExportThatCannotBeWrittenGivesExitCode1) {
  // The three cases fail at different points: /dev/full opens but refuses the data, the missing
  // folder already fails the opening, and the last one loses standard output itself. Each gives
  // code 1 and not 2, because the options were good.
  const struct {
    std::vector<std::string> args;
    Sink out;
    std::string err;
  } cases[] = {
      {{"--export", "/dev/full", P("T")}, Sink::Pipe, "cannot write /dev/full: " + std::string(std::strerror(ENOSPC))},
      {{"--export", E("no/such.json"), P("T")},
       Sink::Pipe,
       "cannot write " + E("no/such.json") + ": " + std::strerror(ENOENT)},
      {{"--export", "-", P("T")},
       Sink::DevFull,
       "cannot write the export to standard output: " + std::string(std::strerror(ENOSPC))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Output r = RunDirsize(c.args, {.out = c.out});
    EXPECT_EQ(r.code, 1);
    // The result lines must not appear after a failed export, or a script might take the run for a
    // success.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: " + c.err + "\n");
  }
}

// An export of 4 GiB (a zstd file of a few hundred KiB) is read as it comes:
// the reader's memory stays far below the file's size.
TEST_F(DirsizeExportTest, AFourGigabyteExportIsReadAsAStream) {
  // Each call makes one complete zstd frame. Frames written one after another are read as a single
  // stream, so the big file can be put together from small pieces.
  const auto frame = [](const std::string& text) {
    // The buffer starts at the largest size the result can have and is then cut to the size that
    // ZSTD_compress returns.
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 1));
    return packed;
  };
  // The top's info holds a key we do not read whose value is a string of
  // 4 GiB, in frames of 1 MiB.
  const std::string block = frame(std::string(size_t{1} << 20, 'a'));
  {
    std::ofstream out(E("big.json.zst"), std::ios::binary);
    out << frame("[1,2,{\"progname\":\"test\"},\n[{\"name\":\"/big\",\"padding\":\"");
    // The same compressed block is written 4,096 times, and 4,096 times 1 MiB is 4 GiB of text.
    // The test never holds more than one block of it.
    for (int i = 0; i < 4096; ++i) out << block;
    out << frame("\"},\n{\"name\":\"f\",\"asize\":5}]]\n");
  }
  // Makes sure the file is under 4 MiB, so that the size under test lies in the unpacked text and
  // not on the disk.
  ASSERT_LT(std::filesystem::file_size(E("big.json.zst")), 4u << 20);
  const Output r = RunDirsize({"--levels", "0", "--import", E("big.json.zst")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The long string belongs to a key that is not read, so it has to be skipped as it comes in.
  // What is left is the one file of 5 bytes in /big.
  EXPECT_EQ(r.out, Text({DirLine(5, 1, "/big/"), kSeparatorText, SummaryText(5, 1)}));
  // About 10 MiB; the sanitizers' own memory comes on top.
  EXPECT_LT(r.peakKiB, 256 * 1024);
}

// ---------------------------------------------------------------------------
// ncdu, the peer whose format this is: its exports read as our scan counts
// the tree, and our exports show our totals in its browser.

std::string Which(const std::string& program) {
  // Looks in three fixed folders and not in PATH. An empty result means the program is not there,
  // and the callers skip their test.
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = dir + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A skip in SetUp keeps the test body from running. The three names h1, h2 and h3 are one file,
// and the symbolic link counts with its own size of 1 byte, the length of its target "a".
class DirsizeNcduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ncdu_ = Which("ncdu");
    if (ncdu_.empty()) GTEST_SKIP() << "ncdu is not installed";
    // Readable by nobody, who runs ncdu and dirsize where this is root.
    chmod(tree_.Root().c_str(), 0755);
    tree_.WriteFile("T/a", 100);
    tree_.WriteFile("T/h1", 300);
    tree_.MakeHardLink("T/h1", "T/sub/h2");
    tree_.MakeHardLink("T/h1", "T/.cache/h3");
    tree_.WriteFile("T/.cache/x", 200);
    tree_.WriteFile("T/.hidden", 40);
    tree_.MakeLink("T/link", "a");
  }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  std::string ncdu_;
  TempTree tree_;
};

TEST_F(DirsizeNcduTest, ItsExportsImportWithTheTotalsOfOurScan) {
  // A file of 1 GiB without data sets apparent size and disk usage far apart, so mixing up the two
  // would show at once.
  tree_.MakeFile("T/sparse", int64_t{1} << 30);
  tree_.WriteFile("T/locked/secret", 50);
  chmod(P("T/locked").c_str(), 0);
  // ncdu runs as nobody, since root could read the locked directory and the export would then have
  // no read error in it.
  const Output exported = RunDirsize({"--ignore-config", "-o", "-", P("T")}, {.unprivileged = true, .program = ncdu_});
  if (exported.code == 77) GTEST_SKIP() << "cannot run as nobody";
  ASSERT_EQ(exported.code, 0) << exported.err;
  const std::string& json = exported.out;
  std::ofstream(P("ncdu.json"), std::ios::binary) << json;
  // These two checks confirm that the export really holds an unreadable directory and a hard link,
  // which the comparisons below are about. Without them a change in ncdu could empty the test
  // unnoticed.
  ASSERT_NE(json.find("\"read_error\":true"), std::string::npos) << "locked is unreadable to ncdu";
  ASSERT_NE(json.find("\"hlnkc\":true"), std::string::npos);
  const std::vector<std::string> base = {"--hidden-dirs", "--types", "hidden,normal", "--levels", "0"};
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"--disk-usage"}, {}, {"--disk-usage", "--links-once"}}) {
    const std::vector<std::string> options = With(base, more);
    SCOPED_TRACE(more.empty() ? "apparent sizes" : more.back());
    // The scan runs as nobody so that it meets the same unreadable directory as ncdu did. The
    // import needs no rights on the tree, since it reads only the export.
    const Output scan = RunDirsize(With(options, {P("T")}), {.unprivileged = true});
    const Output imported = RunDirsize(With(options, {"--import", P("ncdu.json")}));
    EXPECT_EQ(scan.code, 1) << "locked is unreadable to the scan";
    EXPECT_EQ(imported.code, 1);
    EXPECT_EQ(imported.out, scan.out);
    // The export tells that reading failed but not why, so the import gives its own wording in
    // place of a system error, and still ends with code 1.
    EXPECT_EQ(imported.err,
              "dirsize: cannot read directory " + P("T/locked/") + ": unreadable when the export was made\n");
  }
}

TEST_F(DirsizeNcduTest, OurExportShowsOurTotalsInItsBrowser) {
  const std::string tmux = Which("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  const std::vector<std::string> options = {"--hidden-dirs", "--types",  "hidden,normal",
                                            "--links-once",  "--levels", "0"};
  ASSERT_EQ(RunDirsize(With(options, {"--export", P("ours.json"), P("T")})).code, 0);
  // Reads the byte count from the last line, the summary, by keeping only the digits before "
  // Bytes". This drops the padding and the thousands separators.
  const auto total = [&](const std::vector<std::string>& more) {
    const Output r = RunDirsize(With(With(options, more), {P("T")}));
    const std::string summary = SplitAt(r.out, '\n').back();
    std::string digits;
    for (const char c : summary.substr(0, summary.find(" Bytes"))) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return std::stod(digits);
  };
  const double apparent = total({});
  const double disk = total({"--disk-usage"});

  // ncdu's browser in a tmux server of our own, until its status line shows.
  const std::string socket = "foldwise-test-" + std::to_string(getpid());
  const auto run = [&](const std::vector<std::string>& args) {
    return RunDirsize(With({"-L", socket}, args), {.program = tmux});
  };
  ASSERT_EQ(run({"new-session", "-d", "-x", "150", "-y", "30", ncdu_ + " --ignore-config -f " + P("ours.json")}).code,
            0);
  std::string screen;
  // The browser needs a moment to load and draw. The screen is fetched every tenth of a second, at
  // most 100 times, so a browser that does not start costs about 10 seconds and not a hang.
  for (int i = 0; i < 100 && screen.find("Total disk usage:") == std::string::npos; ++i) {
    usleep(100 * 1000);
    screen = run({"capture-pane", "-p"}).out;
  }
  // The server is closed before the checks, since a failed ASSERT leaves the test at once and
  // would leave tmux running.
  run({"kill-server"});
  // " Total disk usage:  20.0 KiB  Apparent size: 640.0   B  Items: 8"
  const size_t at = screen.find("Total disk usage:");
  ASSERT_NE(at, std::string::npos) << screen;
  std::istringstream status(screen.substr(at));
  std::string word;
  double diskShown = 0, apparentShown = 0;
  std::string diskUnit, apparentUnit;
  // The stream splits at blanks: three words, the number and its unit, two words, and again a
  // number and its unit. `word` only takes up the labels.
  status >> word >> word >> word >> diskShown >> diskUnit >> word >> word >> apparentShown >> apparentUnit;
  // Goes through the units and multiplies the scale by 1,024 at each step, so "KiB" matches with
  // 1,024. An unknown unit records a failure and gives 0.
  const auto bytes = [](double shown, const std::string& unit) {
    double scale = 1;
    for (const char* u : {"B", "KiB", "MiB", "GiB"}) {
      if (unit == u) return shown * scale;
      scale *= 1024;
    }
    ADD_FAILURE() << "unit " << unit;
    return 0.0;
  };
  // One decimal of its unit.
  EXPECT_NEAR(bytes(diskShown, diskUnit), disk, bytes(0.05, diskUnit)) << screen;
  // The browser rounds to one decimal, so its value may be off by half of that, 0.05 of the unit.
  // For a value in KiB this allows about 51 bytes.
  EXPECT_NEAR(bytes(apparentShown, apparentUnit), apparent, bytes(0.05, apparentUnit)) << screen;
  EXPECT_EQ(apparent, 100 + 300 + 200 + 40 + 1) << "each file once, the link's own size";
}


// ---------------------------------------------------------------------------
// The largest files (--top), the type table (--by-type) and the age filter.

// The tree for the tables, under "F": files of equal sizes whose paths sort
// otherwise in byte order than in a dictionary's, hidden names, a hidden
// directory, a second name of a file further down, a sparse file, names
// with a tab, a line feed and bytes that are not UTF-8, and names without
// a type.
class DirsizeTablesTest : public ::testing::Test {
 protected:
  // Sizes repeat on purpose, 100 and 300 bytes twice each, so that the order among equals is
  // tested. "B.TXT" sorts ahead of "a.txt" by bytes, though a dictionary would have it the other
  // way round.
  void SetUp() override {
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, int64_t>>{
             {"F/a.txt", 100},          {"F/B.TXT", 100},       {"F/.bashrc", 50},
             {"F/archive.tar.gz", 300}, {"F/README", 7},        {"F/a.", 9},
             {"F/sub/x.bin", 300},      {"F/sub/y.Bin", 12},    {"F/sub/\xff\xfe.D\xc9", 20},
             {"F/sub/tab\tname.log", 5}, {"F/sub/new\nline.log", 6}, {"F/.hid/inner.txt", 1000},
             {"F/.hid/.deep", 3},       {"F/sub/deeper/z.gz", 2}}) {
      tree_.WriteFile(name, bytes);
    }
    tree_.MakeHardLink("F/archive.tar.gz", "F/sub/deeper/again.gz");
    tree_.WriteFile("F/sparse", 5);
    // Five bytes are written and the length is then raised to 1 MiB. The file leads the list by
    // apparent size but not necessarily by disk usage. An exception here makes the test fail
    // instead of running on a wrong tree.
    if (truncate(P("F/sparse").c_str(), 1 << 20) != 0) throw std::runtime_error("cannot grow sparse");
  }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  TempTree tree_;
};

// What dirsize should count in "F", found by a walk of our own: the files
// below `top` (hidden ones with `hiddenFiles`, in hidden directories with
// `hiddenDirs`), with the bytes they count for and their modification
// times; with `linksOnce` a file of several names at its least deep name
// only (in this tree the one the scan meets first).
struct Found {
  // Found and FindFiles form a second implementation of the counting, written with the standard
  // library alone, so that dirsize is not measured against its own code.
  std::string path;
  int64_t bytes, mtime;
};
std::vector<Found> FindFiles(const std::string& top, bool hiddenFiles, bool hiddenDirs, bool diskUsage,
                             bool linksOnce) {
  std::vector<Found> found;
  // Device and inode together identify a file, since inode numbers repeat across file systems. The
  // value tells how deep the kept name lies and where it stands in `found`.
  std::map<std::pair<dev_t, ino_t>, std::pair<size_t, size_t>> names;  // inode: depth, index
  std::vector<std::pair<std::string, size_t>> pending = {{top + "/", 0}};
  std::vector<size_t> drop;
  while (!pending.empty()) {
    const auto [dir, depth] = pending.back();
    pending.pop_back();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      struct stat st;
      // lstat does not follow symbolic links, so a link counts as a small file of its own and a
      // link to a directory is not entered.
      if (lstat(entry.path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // Hidden directories have their own switch, separate from hidden files. Their visible
        // files count when the directory is entered, even if hidden files do not.
        if (hiddenDirs || name[0] != '.') pending.push_back({dir + name + "/", depth + 1});
        continue;
      }
      if (name[0] == '.' && !hiddenFiles) continue;
      // st_blocks is in units of 512 bytes, whatever block size the file system uses.
      const int64_t bytes = diskUsage ? static_cast<int64_t>(st.st_blocks) * 512 : static_cast<int64_t>(st.st_size);
      if (linksOnce && st.st_nlink > 1) {
        const auto [it, fresh] = names.try_emplace({st.st_dev, st.st_ino}, depth, found.size());
        if (!fresh) {
          // A name at the same depth or deeper loses to the one already kept. A name less deep
          // takes over, and the index of the earlier entry is noted for removal, because erasing
          // it now would shift the indexes stored in the map.
          if (it->second.first <= depth) continue;
          drop.push_back(it->second.second);
          it->second = {depth, found.size()};
        }
      }
      found.push_back({dir + name, bytes, static_cast<int64_t>(st.st_mtim.tv_sec)});
    }
  }
  // Removal goes from the highest index down, so each erase moves only entries behind the ones
  // still to be removed.
  std::sort(drop.rbegin(), drop.rend());
  for (const size_t i : drop) found.erase(found.begin() + static_cast<std::ptrdiff_t>(i));
  return found;
}

// The bytes a JSON report's "..._hex" member gives.
std::string FromHex(const std::string& hex) {
  // Two digits make one byte. An odd digit at the end would be ignored.
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The text lines of the N largest of `found`, as written independently.
std::string TopText(std::vector<Found> found, size_t n) {
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Larger files come first and equal sizes go by path. std::string compares bytes as unsigned,
    // so the name beginning with FF comes after the ASCII names.
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
  });
  std::string text;
  for (size_t i = 0; i < std::min(n, found.size()); ++i) {
    const std::string bytes = test::Grouped(found[i].bytes);
    std::string path;
    // A line feed is the only character in this tree that the text form escapes. The tab in one
    // name is shown as it is, and so are the bytes that are not UTF-8.
    for (const char c : found[i].path) path += c == '\n' ? std::string("\\n") : std::string(1, c);
    text += std::string(13 - std::min<size_t>(13, bytes.size()), ' ') + bytes + " Bytes  -  " + path + "\n";
  }
  return text;
}

TEST_F(DirsizeTablesTest, TopListsTheLargestCountedFilesAsAnIndependentListingDoes) {
  struct Case {
    std::vector<std::string> options;
    bool hiddenFiles, hiddenDirs, diskUsage, linksOnce;
  };
  const std::vector<Case> cases = {
      {{}, false, false, false, false},
      {{"--types", "normal,hidden"}, true, false, false, false},
      {{"--hidden-dirs"}, false, true, false, false},
      {{"--disk-usage"}, false, false, true, false},
      {{"--links-once"}, false, false, false, true},
      // Each file once, though two specifications count some of them.
      {{"--specs", "*.gz;*", "--links-once", "--hidden-dirs", "--types", "hidden,normal", "--disk-usage", "-x"},
       true, true, true, true},
  };
  for (const Case& c : cases) {
    // The switches beside each option list tell FindFiles the same rules in its own terms, so a
    // new case has to set both sides to agree.
    const std::vector<Found> found = FindFiles(P("F"), c.hiddenFiles, c.hiddenDirs, c.diskUsage, c.linksOnce);
    // Lists of one, of four and of more than there are files. The last must give them all and
    // neither fill up nor fail.
    for (const size_t n : {size_t{1}, size_t{4}, found.size() + 3}) {
      std::string label;
      for (const auto& o : c.options) label += o + " ";
      SCOPED_TRACE(label + "--top " + std::to_string(n));
      const std::string want = TopText(found, n);
      // With several threads files may be met in another order, but the list must come out the
      // same.
      for (const char* threads : {"1", "8"}) {
        const Output r = RunDirsize(With(c.options, {"--top", std::to_string(n), "--threads", threads, P("F")}));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want) << "threads " << threads;
      }
    }
  }
}

TEST_F(DirsizeTablesTest, TopInTsvAndJsonCarriesBytesTimesAndRawPaths) {
  const std::vector<Found> found = FindFiles(P("F"), false, false, false, false);
  std::map<std::string, int64_t> mtimes;
  // Paths are the keys here, so this run is made without options that would count a file more than
  // once.
  for (const Found& f : found) mtimes[f.path] = f.mtime;
  const Output tsv = RunDirsize({"--top", "100", "--format", "tsv", P("F")});
  EXPECT_EQ(tsv.code, 0);
  const std::vector<std::string> lines = SplitAt(tsv.out, '\n');
  // One header and one row per file: this table has no totals row.
  ASSERT_EQ(lines.size(), found.size() + 1);
  EXPECT_EQ(lines[0], "bytes\tmtime\tpath");
  std::string fromTsv;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = SplitAt(lines[i], '\t');
    ASSERT_EQ(fields.size(), 3u) << lines[i];
    const std::string path = Unescaped(fields[2]);
    EXPECT_EQ(std::stoll(fields[1]), mtimes.at(path)) << path;
    fromTsv += std::string(fields[0]) + " " + path + "\n";
  }
  const Output json = RunDirsize({"--top", "100", "--format", "json", P("F")});
  EXPECT_EQ(json.code, 0);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  std::string fromJson;
  bool sawHex = false;
  for (const auto& file : doc.at("files")) {
    std::string path = file.at("path").get<std::string>();
    if (file.contains("path_hex")) {
      // Where path_hex is given, `path` holds replacement characters and would not be found in the
      // map of times. The exact bytes are used instead.
      path = FromHex(file.at("path_hex").get<std::string>());
      sawHex = true;
    }
    EXPECT_EQ(file.at("mtime").get<int64_t>(), mtimes.at(path)) << path;
    fromJson += std::to_string(file.at("bytes").get<int64_t>()) + " " + path + "\n";
  }
  EXPECT_TRUE(sawHex);
  EXPECT_EQ(fromJson, fromTsv);
  EXPECT_EQ(doc.at("totals").at("files"), found.size());
  EXPECT_TRUE(doc.at("complete").get<bool>());
  // The same order as the text.
  std::string fromText;
  for (const std::string& line : SplitAt(RunDirsize({"--top", "100", P("F")}).out, '\n')) {
    const size_t dash = line.find(" Bytes  -  ");
    std::string bytes = line.substr(0, dash);
    // Takes out padding and thousands separators, so the number has the same form as in tsv.
    std::erase_if(bytes, [](char ch) { return ch == ' ' || ch == ','; });
    // The marker " Bytes  -  " is 11 characters long, and the path begins right after it.
    fromText += bytes + " " + line.substr(dash + 11) + "\n";
  }
  std::string tsvShown = fromTsv;
  // The tsv paths have had their escapes undone, while the text shows the line feed as \n. The 8
  // bytes of that name become 9, and the search goes on behind them.
  for (size_t at = 0; (at = tsvShown.find("new\nline", at)) != std::string::npos; at += 9) tsvShown.replace(at, 8, "new\\nline");
  EXPECT_EQ(fromText, tsvShown);
}

// The type of a name, as written independently: after the last dot,
// lowercased, "(none)" where nothing follows a dot that is not the first.
std::string TypeOf(const std::string& name) {
  // "archive.tar.gz" gives "gz". ".bashrc" has its only dot in front and "a." has nothing after
  // it, so both give "(none)".
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "(none)";
  std::string type = name.substr(dot + 1);
  // Only ASCII letters are lowered. The ending D C9 of one name becomes d C9, its second byte
  // unchanged, which does not depend on a locale.
  for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return type;
}

TEST_F(DirsizeTablesTest, ByTypeRowsAddUpToTheTotals) {
  struct Case {
    std::vector<std::string> options;
    int counts;  // how many times each file counts
  };
  // The option "*;*.*" has two specifications that both match every name, even README, which has
  // no dot. A file counts once for each, so rows and totals double. The reference list itself
  // holds each file once.
  const std::vector<Case> cases = {
      {{"--types", "normal,hidden", "--hidden-dirs"}, 1},
      {{"--types", "normal,hidden", "--hidden-dirs", "--specs", "*;*.*", "--threads", "1"}, 2},
      {{"--types", "normal,hidden", "--hidden-dirs", "--specs", "*;*.*", "--threads", "8"}, 2},
  };
  const std::vector<Found> found = FindFiles(P("F"), true, true, false, false);
  for (const Case& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    std::map<std::string, std::pair<int64_t, int64_t>> want;
    int64_t bytes = 0, files = 0;
    for (const Found& f : found) {
      auto& row = want[TypeOf(f.path.substr(f.path.rfind('/') + 1))];
      row.first += c.counts * f.bytes;
      row.second += c.counts;
      bytes += c.counts * f.bytes;
      files += c.counts;
    }
    const Output tsv = RunDirsize(With(c.options, {"--by-type", "--format", "tsv", P("F")}));
    EXPECT_EQ(tsv.code, 0);
    const std::vector<std::string> lines = SplitAt(tsv.out, '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "bytes\tfiles\ttype");
    // The totals stand in the last row with an empty type. A file without a type is shown as
    // "(none)", so the two cannot be confused.
    EXPECT_EQ(lines.back(), std::to_string(bytes) + "\t" + std::to_string(files) + "\t");
    std::map<std::string, std::pair<int64_t, int64_t>> got;
    int64_t lastBytes = INT64_MAX;
    std::string lastType;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::vector<std::string> fields = SplitAt(lines[i], '\t');
      ASSERT_EQ(fields.size(), 3u) << lines[i];
      const int64_t rowBytes = std::stoll(fields[0]);
      // Rows go by falling bytes, and equal bytes by rising type. The strict comparison also
      // refuses the same type twice in a row.
      EXPECT_TRUE(rowBytes < lastBytes || (rowBytes == lastBytes && fields[2] > lastType)) << lines[i];
      lastBytes = rowBytes;
      lastType = fields[2];
      // emplace reports whether the key was new, so a type that gets two rows anywhere in the
      // table fails here.
      EXPECT_TRUE(got.emplace(Unescaped(fields[2]), std::pair{rowBytes, std::stoll(fields[1])}).second) << lines[i];
    }
    EXPECT_EQ(got, want);

    // The text and JSON tables say the same.
    const Output text = RunDirsize(With(c.options, {"--by-type", P("F")}));
    std::string wantText;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::vector<std::string> fields = SplitAt(lines[i], '\t');
      // The text table uses the layout of directory lines with the type in place of the path. The
      // fields come straight from tsv, in the order just checked.
      wantText += DirLine(std::stoll(fields[0]), std::stoll(fields[1]), fields[2]) + "\n";
    }
    EXPECT_EQ(text.out, wantText + kSeparatorText + "\n" + SummaryText(bytes, files) + "\n");
    const nlohmann::json doc = nlohmann::json::parse(RunDirsize(With(c.options, {"--by-type", "--format", "json", P("F")})).out);
    std::map<std::string, std::pair<int64_t, int64_t>> fromJson;
    for (const auto& row : doc.at("types")) {
      std::string type = row.at("type").get<std::string>();
      // A type that is not valid UTF-8 has its exact bytes in type_hex, as paths do in the other
      // reports.
      if (row.contains("type_hex")) type = FromHex(row.at("type_hex").get<std::string>());
      fromJson[type] = {row.at("bytes").get<int64_t>(), row.at("files").get<int64_t>()};
    }
    EXPECT_EQ(fromJson, want);
    EXPECT_EQ(doc.at("totals"), (nlohmann::json{{"bytes", bytes}, {"files", files}}));
  }
}

// Files modified on each side of two cut-offs: 30 days before now (two
// minutes either side) and 2016-01-31T12:00:00Z (a second before, at it,
// a second after), in the top and in subdirectories, and one on
// 1970-01-02.
class DirsizeAgeTest : public DirsizeTablesTest {
 protected:
  static constexpr int64_t kPoint = 1454241600;  // 2016-01-31T12:00:00Z
  void SetUp() override {
    // The time is taken once and the files lie 120 seconds to either side of the 30-day mark.
    // dirsize reads the clock a little later itself, and the margin keeps each file on its side.
    now_ = std::time(nullptr);
    const int64_t month = now_ - 30 * 86400;
    // The sizes are powers of two, so each total tells exactly which files were counted: 12 can
    // only be 4 + 8, and all six give 63.
    files_ = {{"A/month-older", 1, month - 120}, {"A/s/month-newer", 2, month + 120}, {"A/s/before.txt", 4, kPoint - 1},
              {"A/at.txt", 8, kPoint},          {"A/t/after.txt", 16, kPoint + 1}, {"A/t/old.txt", 32, 86400}};
    for (const auto& [name, bytes, mtime] : files_) {
      tree_.WriteFile(name, bytes);
      tree_.SetModified(name, mtime);
    }
  }
  // The bytes of the files modified in [newer, older), as a filter should
  // count them; only the names ending in `suffix`.
  int64_t Expected(std::optional<int64_t> older, std::optional<int64_t> newer, const std::string& suffix = "") const {
    int64_t sum = 0;
    // The lower limit is included and the upper one is not, so a file modified exactly at the
    // cut-off is newer than it and not older.
    for (const auto& [name, bytes, mtime] : files_)
      if ((!older || mtime < *older) && (!newer || mtime >= *newer) && name.ends_with(suffix)) sum += bytes;
    return sum;
  }
  int64_t now_ = 0;
  std::vector<std::tuple<std::string, int64_t, int64_t>> files_;
  // The bytes the run of `options` counts on A, at levels 0, after checking
  // that one thread and eight give the same.
  int64_t Bytes(const std::vector<std::string>& options) {
    // Level 0 and tsv leave one row and the totals, and the totals are returned. Each call also
    // compares the runs with one and with eight threads.
    const Output one = RunDirsize(With(options, {"--threads", "1", "--levels", "0", "--format", "tsv", P("A")}));
    const Output eight = RunDirsize(With(options, {"--threads", "8", "--levels", "0", "--format", "tsv", P("A")}));
    EXPECT_EQ(one.code, 0);
    EXPECT_EQ(one.out, eight.out);
    return ParseTsv(one.out).bytes;
  }
};

TEST_F(DirsizeAgeTest, FiltersCountOnlyFilesOnTheirSide) {
  const int64_t day = 86400;
  const std::nullopt_t none = std::nullopt;
  struct Case {
    std::vector<std::string> options;
    int64_t bytes;
  };
  // Units are checked against each other: 720h is the same cut-off as 30d, 4w is 28 days and 1y is
  // 365 days. A window of one second from the fixed point holds at.txt alone, 8 bytes, and one
  // around the old file gives 32.
  const std::vector<Case> cases = {
      {{}, 63},
      {{"--older-than", "30d"}, Expected(now_ - 30 * day, none)},
      {{"--newer-than", "30d"}, Expected(none, now_ - 30 * day)},
      {{"--newer-than", "720h", "--older-than", "29d"}, Expected(now_ - 29 * day, now_ - 30 * day)},
      {{"--older-than", "2016-01-31T12:00:00Z"}, Expected(kPoint, none)},
      {{"--newer-than=2016-01-31T12:00:00Z"}, Expected(none, kPoint)},
      {{"--newer-than", "2016-01-31T12:00:00Z", "--older-than", "2016-01-31T12:00:01Z"}, 8},
      {{"--newer-than", "1970-01-02Z", "--older-than", "1970-01-02T00:00:01Z"}, 32},
      {{"--older-than", "4w", "--specs", "*.txt"}, Expected(now_ - 28 * day, none, ".txt")},
      {{"--newer-than", "10000d", "--older-than", "1y"}, Expected(now_ - 365 * day, now_ - 10000 * day)},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    EXPECT_EQ(Bytes(c.options), c.bytes);
  }
  // A date in local time: in a zone three hours east of UTC, 15:00 is noon UTC.
  const char* tz = std::getenv("TZ");
  // Copied before setenv below, which may change or release the text that getenv pointed to.
  const std::string oldTz = tz != nullptr ? tz : "";
  // The sign in a POSIX TZ value is reversed, so XYZ-3 lies three hours ahead of UTC. 15:00 there
  // is noon UTC, the time of at.txt.
  setenv("TZ", "XYZ-3", 1);
  EXPECT_EQ(Bytes({"--newer-than", "2016-01-31T15:00:00", "--older-than", "2016-01-31T15:00:01"}), 8);
  // From local midnight up to 15:00, which itself is excluded: before.txt, one second earlier,
  // counts with its 4 bytes and at.txt does not.
  EXPECT_EQ(Bytes({"--newer-than", "2016-01-31", "--older-than", "2016-01-31T15:00:00"}), 4);
  // The child inherits the variable from this process, so it is put back for the tests that
  // follow, and removed if it was not set before.
  if (tz != nullptr) setenv("TZ", oldTz.c_str(), 1);
  else unsetenv("TZ");
}

// The filter applies to the tables, to what an export holds, to an import
// and to a comparison, which tells that it differs.
TEST_F(DirsizeAgeTest, FiltersCombineWithTheTablesExportsImportsAndComparisons) {
  // The window keeps before.txt with 4 bytes and at.txt with 8. The upper limit is one second
  // after the fixed point and leaves out after.txt, the lower one leaves out old.txt, and the two
  // recent files are too new.
  const std::vector<std::string> filter = {"--older-than", "2016-01-31T12:00:01Z", "--newer-than", "2000-01-01Z"};
  EXPECT_EQ(RunDirsize(With(filter, {"--top", "5", P("A")})).out,
            "            8 Bytes  -  " + P("A/at.txt") + "\n            4 Bytes  -  " + P("A/s/before.txt") + "\n");
  EXPECT_EQ(RunDirsize(With(filter, {"--by-type", "--format", "tsv", P("A")})).out,
            "bytes\tfiles\ttype\n12\t2\ttxt\n12\t2\t\n");

  // The folder lies outside A, so the exports and reports in it do not count in the runs on A.
  tree_.MakeDir("x");
  ASSERT_EQ(RunDirsize({"--export", P("x/all.json"), P("A")}).code, 0);
  ASSERT_EQ(RunDirsize(With(filter, {"--export", P("x/filtered.json"), P("A")})).code, 0);
  const std::string scanned = RunDirsize(With(filter, {"--levels", "3", P("A")})).out;
  // The filter may act at either end: on reading an export of everything, or on writing, after
  // which the export is read without a filter. Both must give the lines of a filtered scan.
  EXPECT_EQ(RunDirsize(With(filter, {"--levels", "3", "--import", P("x/all.json")})).out, scanned);
  EXPECT_EQ(RunDirsize({"--levels", "3", "--import", P("x/filtered.json")}).out, scanned);
  EXPECT_EQ(RunDirsize(With(filter, {"--top", "2", "--import", P("x/all.json")})).out,
            RunDirsize(With(filter, {"--top", "2", P("A")})).out);
  EXPECT_EQ(RunDirsize(With(filter, {"--by-type", "--import", P("x/all.json")})).out,
            RunDirsize(With(filter, {"--by-type", P("A")})).out);

  const Output old = RunDirsize({"--levels", "0", "--format", "json", P("A")});
  std::ofstream(P("x/old.json")) << old.out;
  const Output compared = RunDirsize(With(filter, {"--levels", "0", "--compare", P("x/old.json"), P("A")}));
  EXPECT_EQ(compared.code, 0);
  // The old report counts 63 bytes in 6 files and the filtered run 12 in 2, which makes -51 and
  // -4. The note below gives the cut-offs as seconds since 1970, and "(none)" for the old run
  // without a filter.
  EXPECT_NE(compared.out.find("          -51 Bytes in        -4 Files  -  " + P("A/")), std::string::npos)
      << compared.out;
  EXPECT_NE(compared.out.find("Options differ: newer_than (none) before, 946684800 now; older_than (none) before, "
                              "1454241601 now"),
            std::string::npos)
      << compared.out;
}

TEST_F(DirsizeTablesTest, BadTableAndAgeValuesGiveOneClearLine) {
  // Counts must be at least 1, options that would print two tables exclude each other, and a pair
  // of ages that leaves no room between them is refused, since an empty result would look like an
  // answer.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--top", "0"}, "--top: '0' is no whole number of at least 1"},
      {{"--top", "-3"}, "--top: '-3' is no whole number of at least 1"},
      {{"--top="}, "--top: '' is no whole number of at least 1"},
      {{"--top", "3", "--by-type"}, "--top and --by-type exclude each other: print one table at a time"},
      {{"--by-type", "--compare", "/nonexistent"},
       "--by-type and --compare exclude each other: --compare compares directory lines"},
      {{"--top", "1", "--export", "-"},
       "--top: nothing else is printed with --export -, whose export takes standard output"},
      {{"--older-than", "2026-02-29"}, "--older-than: '2026-02-29' is no time of the calendar"},
      {{"--newer-than", "2d", "--older-than", "3d"},
       "--newer-than '2d' is not before --older-than '3d': no file could count"},
  };
  for (const auto& c : cases) {
    const Output r = RunDirsize(With(c.args, {P("F")}));
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: " + c.err + "\n");
  }
  // None of these is accepted: a number without a unit, a blank or a fraction in the count, a
  // word, a time without seconds, a month of one digit and a negative age. The message then lists
  // the accepted forms.
  for (const char* age : {"30", "3 d", "1.5d", "yesterday", "2026-01-31T12:00", "2026-1-31", "-1d"}) {
    const Output r = RunDirsize({"--older-than", age, P("F")});
    EXPECT_EQ(r.code, 2) << age;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: --older-than: '" + std::string(age) +
                         "' is no age: give a count and a unit (30d, 12h, 2w, 1y: hours, days, weeks, years of 365 "
                         "days) or a date (2026-01-31 or 2026-01-31T12:00:00, local time, or UTC with a Z after it)\n");
  }
}

// ---------------------------------------------------------------------------
// The history: --history, --since-last, --compare @N, --history-list,
// --history-clear. Each test has a state folder of its own.

class DirsizeHistoryTest : public DirsizeCompareTest {
 protected:
  // Hides the inherited state folder behind one in the temporary tree, so the tests neither read
  // nor change the history of the user who runs them. Without `top` the data tree is sized.
  Output Run(std::vector<std::string> args, const std::string& top = {}) {
    args.push_back(top.empty() ? P("Data") : top);
    return RunDirsize(args, {.env = {"XDG_STATE_HOME=" + P("state")}});
  }
  // The folders of keys in the history.
  std::vector<std::string> KeyFolders() const {
    // No history folder means no keys, which is no error. The sort is needed because a directory
    // iterator gives its entries in no fixed order.
    std::vector<std::string> folders;
    const std::filesystem::path history = P("state/foldwise/history");
    if (!std::filesystem::exists(history)) return folders;
    for (const auto& entry : std::filesystem::directory_iterator(history)) folders.push_back(entry.path().string());
    std::sort(folders.begin(), folders.end());
    return folders;
  }
  // The run files of the one key folder, oldest first.
  std::vector<std::string> Runs() const {
    std::vector<std::string> runs;
    const std::vector<std::string> folders = KeyFolders();
    // Gives an empty list unless there is exactly one key, so a test that has stored runs under
    // several keys cannot use it.
    if (folders.size() != 1) return runs;
    for (const auto& entry : std::filesystem::directory_iterator(folders[0])) {
      // key.json describes the key and is not a run. The names of the runs begin with their time,
      // largest unit first, so sorting by name is sorting by age.
      if (entry.path().filename() != "key.json") runs.push_back(entry.path().string());
    }
    std::sort(runs.begin(), runs.end());
    return runs;
  }
};

// Nothing is written anywhere without a history option; with one, the
// history goes below $XDG_STATE_HOME, or ~/.local/state when that is not
// an absolute path.
TEST_F(DirsizeHistoryTest, NothingIsStoredUnlessAskedAndTheHistoryLivesInTheStateFolder) {
  Save("old.txt", {});
  tree_.MakeDir("home");
  // HOME is set too, so a run that fell back to the home directory would leave its traces where
  // the check below finds them.
  const std::vector<std::string> env = {"XDG_STATE_HOME=" + P("state"), "HOME=" + P("home")};
  const Output plain = RunDirsize({P("Data")});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--format", "json"}, {"--compare", P("old.txt")}, {"--export", P("e.json")}, {"--top", "2"}}) {
    const Output r = RunDirsize(With(args, {P("Data")}), {.env = env});
    EXPECT_EQ(r.code, 0);
    if (args.empty()) {
      EXPECT_EQ(r.out, plain.out);
    }
  }
  // The checks come after runs with each of the other outputs. Neither the state folder nor
  // anything in the home folder may have been made by them.
  EXPECT_FALSE(std::filesystem::exists(P("state")));
  EXPECT_TRUE(std::filesystem::is_empty(P("home")));

  // An empty and a relative XDG_STATE_HOME are both passed over in favour of the folder below
  // HOME. Both runs therefore store in the same place, which is why two runs are counted below.
  for (const std::string& state : {std::string("XDG_STATE_HOME="), std::string("XDG_STATE_HOME=relative")}) {
    const Output r = RunDirsize({"--history", P("Data")}, {.env = {state, "HOME=" + P("home")}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, plain.out);  // the lines as ever
    EXPECT_EQ(r.err, "");
  }
  const std::string home = P("home/.local/state/foldwise/history");
  ASSERT_TRUE(std::filesystem::is_directory(home));
  size_t runs = 0;
  for (const auto& key : std::filesystem::directory_iterator(home))
    for (const auto& run : std::filesystem::directory_iterator(key.path())) runs += run.path().filename() != "key.json";
  EXPECT_EQ(runs, 2u);
  // Readable by its owner only.
  struct stat st {};
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  // Stored runs hold the names of the user's directories, so the folder must be closed to the
  // group and to others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Reports placed in the history by hand: --since-last compares with the
// newest, --compare @N with the N-th back, each exactly as --compare with
// that report's file; --history-list shows them with their dates.
TEST_F(DirsizeHistoryTest, SinceLastAndCompareAtNCompareAsCompareDoesWithThatReport) {
  ASSERT_EQ(Run({"--history"}).code, 0);  // makes the key's folder
  ASSERT_EQ(Runs().size(), 1u);
  const std::string folder = KeyFolders()[0];
  // The run was needed only to have the program make and name the folder for this key. It is
  // removed, so the history holds just the two reports placed by hand.
  std::filesystem::remove(Runs()[0]);
  Save("older.json", {"--levels", "2", "--format", "json"});
  const std::string data = P("Data");
  // The newer report is written by hand with totals unlike the tree and marked as incomplete, so
  // that output based on it cannot be confused with output based on the older one.
  const std::string newer =
      "{\"directory\": \"" + data + "\", \"options\": {\"levels\": 1, \"specs\": \"*.*\", \"types\": [\"normal\"], "
      "\"sort\": \"size\", \"ascending\": true, \"hidden_dirs\": false, \"disk_usage\": false, \"links_once\": false, "
      "\"one_file_system\": false}, \"lines\": [{\"path\": \"" + data + "/Pics/\", \"bytes\": 20000, \"files\": 2, "
      "\"kind\": \"tree\"}, {\"path\": \"" + data + "/\", \"bytes\": 300, \"files\": 2, \"kind\": \"files\"}], "
      "\"totals\": {\"bytes\": 20300, \"files\": 4}, \"complete\": false}\n";
  std::ofstream(P("newer.json")) << newer;
  // timegm takes the fields as UTC, as the names of the stored runs do, without regard to the
  // local time zone.
  const auto utc = [](int month, int day, int hour, int minute, int second) {
    tm parts{};
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
  };
  const std::pair<std::string, time_t> stored[] = {{"20260102T030405.000000001Z-aaaaaa.json", utc(1, 2, 3, 4, 5)},
                                                   {"20260304T050607.500000000Z-bbbbbb.json", utc(3, 4, 5, 6, 7)}};
  // The names decide which run is the newest, not the time at which the copies are made. The tree
  // is changed only after this, so the comparisons have something to show.
  std::filesystem::copy_file(P("older.json"), folder + "/" + stored[0].first);
  std::filesystem::copy_file(P("newer.json"), folder + "/" + stored[1].first);
  ChangeTree();

  for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"--format", "tsv"}, {"--format", "json"}}) {
    SCOPED_TRACE(format.empty() ? "text" : format[1]);
    for (const auto& [history, file] : {std::pair{std::vector<std::string>{"--since-last"}, P("newer.json")},
                                        std::pair{std::vector<std::string>{"--compare", "@1"}, P("newer.json")},
                                        std::pair{std::vector<std::string>{"--compare", "@2"}, P("older.json")}}) {
      // Runs at one and at two levels both find the stored reports, so the levels are not part of
      // the key.
      for (const std::string levels : {"1", "2"}) {
        const std::vector<std::string> common = With({"--levels", levels}, format);
        const Output got = Run(With(common, history));
        // The expected output is made by --compare on the same report as a file, so the history
        // options must differ only in where the old report comes from.
        const Output expected = Run(With(common, {"--compare", file}));
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.out, expected.out) << history[0] << " " << levels;
      }
    }
  }
  // The text comparison against the hand-made report, spelled out.
  EXPECT_EQ(Run({"--since-last"}).out,
            Text({"      +15,000 Bytes in        +2 Files  -  " + data + "/Pics/",
                  "       +1,000 Bytes in        +1 Files  -  " + data + "/Docs/ (new)",
                  "           +7 Bytes in        +1 Files  -  " + data + "/New/ (new)", kSeparatorText,
                  "       20,300 Bytes in         4 Files  -  before",
                  "       36,307 Bytes in         8 Files  -  now",
                  "      +16,007 Bytes in        +4 Files  -  change: 2 new, 0 gone, 1 changed, 1 unchanged",
                  "The report before was made by a sizing that could not read everything"}));

  // The text list shows local time, while tsv and JSON give UTC with the full fraction of a
  // second. The expected text is formatted by this process, which shares its time zone with the
  // child.
  const auto local = [](time_t t) {
    tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text);
  };
  EXPECT_EQ(Run({"--history-list"}).out,
            Text({"@1    " + local(stored[1].second) + "         20,300 Bytes in         4 Files  -  incomplete",
                  "@2    " + local(stored[0].second) + "         31,400 Bytes in         8 Files  -  complete"}));
  EXPECT_EQ(Run({"--history-list", "--format", "tsv"}).out,
            "run\ttime\tbytes\tfiles\tcomplete\n"
            "1\t2026-03-04T05:06:07.500000000Z\t20300\t4\tfalse\n"
            "2\t2026-01-02T03:04:05.000000001Z\t31400\t8\ttrue\n");
  const nlohmann::json listed = nlohmann::json::parse(Run({"--history-list", "--format", "json"}).out);
  // The history goes by the resolved path of the directory, so the expected value is resolved too.
  // The temporary folder might be reached through a symbolic link.
  EXPECT_EQ(listed.at("directory"), std::filesystem::canonical(data).string());
  EXPECT_EQ(listed.at("history"), folder);
  EXPECT_EQ(listed.at("runs"), nlohmann::json::parse(R"([
      {"run": 1, "time": "2026-03-04T05:06:07.500000000Z", "bytes": 20300, "files": 4, "complete": false},
      {"run": 2, "time": "2026-01-02T03:04:05.000000001Z", "bytes": 31400, "files": 8, "complete": true}])"));

  const Output beyond = Run({"--compare", "@3"});
  // A number past the oldest run is treated as a bad option: code 2 and nothing printed, not a
  // comparison with the last run there is.
  EXPECT_EQ(beyond.code, 2);
  EXPECT_EQ(beyond.out, "");
  EXPECT_EQ(beyond.err, "dirsize: --compare @3: fewer than 3 stored runs of " +
                            std::filesystem::canonical(data).string() + " with these counting options\n");
  // Another key has none.
  const Output none = Run({"--since-last", "--specs", "*.jpg"});
  // Other specifications make another key, and the stored runs under the first key do not stand in
  // for it.
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "dirsize: --since-last: no stored run of " + std::filesystem::canonical(data).string() +
                          " with these counting options to compare with (--history stores one)\n");
}

// Complete runs are stored, the newest N kept; with --since-last the new
// run is compared with the one before and stored after; an incomplete run
// only when asked; clearing removes that key's history alone.
TEST_F(DirsizeHistoryTest, StoresCompleteRunsKeepsTheNewestAndClearsOneKey) {
  // Puts each stored run into the short form "bytes/files/complete", newest first. The header is
  // left out, and with no runs the result is empty.
  const auto totals = [&](const std::vector<std::string>& args = {}, const std::string& top = {}) {
    std::string out;
    for (const auto& line : SplitAt(Run(With({"--history-list", "--format", "tsv"}, args), top).out, '\n')) {
      const auto fields = SplitAt(line, '\t');
      if (fields.size() == 5 && fields[0] != "run") out += fields[2] + "/" + fields[3] + "/" + fields[4] + " ";
    }
    return out;
  };
  EXPECT_EQ(Run({"--history", "--history-keep", "2"}).code, 0);
  tree_.MakeFile("Data/Pics/p4.jpg", 5000);
  EXPECT_EQ(Run({"--history", "--history-keep", "2", "--levels", "3", "--sort", "name"}).code, 0);
  tree_.MakeFile("Data/New/n.txt", 7);
  EXPECT_EQ(Run({"--history", "--history-keep", "2"}).code, 0);
  // Three runs were stored with room for two, so the first, of 31,400 bytes, is gone. The second
  // used other levels and another sort and still went under the same key.
  EXPECT_EQ(totals(), "36407/10/true 36400/9/true ");

  std::filesystem::remove_all(P("Data/New"));
  // The comparison has to be done before the new run is stored. In the other order the run would
  // be compared with itself and show no change.
  const Output since = Run({"--since-last", "--history"});
  EXPECT_EQ(since.code, 0);
  EXPECT_EQ(since.out, Text({"           -7 Bytes in        -1 Files  -  " + P("Data") + "/New/ (gone)", kSeparatorText,
                             "       36,407 Bytes in        10 Files  -  before",
                             "       36,400 Bytes in         9 Files  -  now",
                             "           -7 Bytes in        -1 Files  -  change: 0 new, 1 gone, 0 changed, 3 unchanged"}));
  EXPECT_EQ(totals(), "36400/9/true 36407/10/true 36400/9/true ");  // default keep: 100

  // A run that did not read everything: not stored unless asked, then
  // marked.
  const Output incomplete = Run({"--history"}, P("missing"));
  // The missing directory still gives code 1 for the run itself. The note tells that nothing was
  // stored, and the list for that directory stays empty until --history-incomplete is given.
  EXPECT_EQ(incomplete.code, 1);
  EXPECT_NE(incomplete.err.find("dirsize: the run was not stored in the history: it did not read everything"),
            std::string::npos);
  EXPECT_EQ(totals({}, P("missing")), "");
  EXPECT_EQ(Run({"--history", "--history-incomplete"}, P("missing")).code, 1);
  EXPECT_EQ(totals({}, P("missing")), "0/0/false ");

  // Clearing one key: the others stay.
  EXPECT_EQ(Run({"--history", "--specs", "*.jpg"}).code, 0);
  const Output cleared = Run({"--history-clear"});
  EXPECT_EQ(cleared.code, 0);
  // Of the runs stored so far, three belong to this directory and these options. Those for "*.jpg"
  // and for the missing directory have other keys and must outlast the clearing, as the checks
  // below show.
  EXPECT_EQ(cleared.out, "Removed 3 stored runs of " + std::filesystem::canonical(P("Data")).string() +
                             " with these counting options from the history\n");
  EXPECT_EQ(totals(), "");
  // The pictures were 30,000 bytes in 3 files, and p4.jpg added 5,000.
  EXPECT_EQ(totals({"--specs", "*.jpg"}), "35000/4/true ");
  EXPECT_EQ(totals({}, P("missing")), "0/0/false ");
  // Clearing a key that has no runs is no error and reports 0.
  EXPECT_EQ(Run({"--history-clear"}).out, "Removed 0 stored runs of " + std::filesystem::canonical(P("Data")).string() +
                                              " with these counting options from the history\n");
}

// A damaged or foreign file in the history: one line each, and the rest
// as if it were not there.
TEST_F(DirsizeHistoryTest, DamagedFilesInTheHistoryArePassedOverWithOneLineEach) {
  ASSERT_EQ(Run({"--history"}).code, 0);
  const std::string folder = KeyFolders()[0];
  // The name is far in the future, so the damaged file would be the newest run. --since-last
  // therefore has to pass over it to reach the good one.
  std::ofstream(folder + "/29991231T000000.000000000Z-zzzzzz.json") << "{\"lines\": [";
  std::ofstream(folder + "/notes.txt") << "mine\n";
  const Output list = Run({"--history-list", "--format", "tsv"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(SplitAt(list.out, '\n').size(), 2u);  // the header and the one run
  // The list names both files, one line for each, and still ends with code 0, since the good run
  // could be shown.
  EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 2);
  EXPECT_NE(list.err.find("29991231T000000.000000000Z-zzzzzz.json is not a sizing report"), std::string::npos);
  EXPECT_NE(list.err.find("notes.txt is not a run of the history (passed over)"), std::string::npos);
  const Output since = Run({"--since-last"});
  EXPECT_EQ(since.code, 0);
  EXPECT_NE(since.out.find("change: 0 new, 0 gone, 0 changed, 3 unchanged"), std::string::npos);
  EXPECT_EQ(std::count(since.err.begin(), since.err.end(), '\n'), 1);
}

// A history that cannot be written: the lines as ever, one line saying
// so, exit code 1.
TEST_F(DirsizeHistoryTest, AStoreThatFailsSaysSoWithExitCode1) {
  // A plain file stands where the state folder should be, so the folders below it cannot be made,
  // and the system reports ENOTDIR.
  std::ofstream(P("state")) << "a file, not a folder\n";
  const Output plain = RunDirsize({P("Data")});
  const Output r = Run({"--history"});
  EXPECT_EQ(r.code, 1);
  // The sizing itself succeeded, so its lines are printed in full. Only the exit code and the
  // message tell that storing failed.
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, "dirsize: cannot store the run in the history " + P("state") + "/foldwise/history: " +
                       std::strerror(ENOTDIR) + "\n");
}

TEST_F(DirsizeHistoryTest, BadHistoryOptionsGiveOneLineAndExitCode2) {
  // Some options need another one beside them, and some exclude each other. The table gives the
  // exact words for each, in the order in which the message names the options.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--history-keep", "3"}, "--history-keep applies to --history, which stores runs"},
      {{"--history-incomplete"}, "--history-incomplete applies to --history, which stores runs"},
      {{"--history", "--history-keep", "0"}, "--history-keep: '0' is no whole number of at least 1"},
      {{"--history", "--history-keep="}, "--history-keep: '' is no whole number of at least 1"},
      {{"--compare", "@0"}, "--compare: '@0' counts no stored run: @1 is the newest"},
      {{"--since-last", "--compare", "@1"}, "--since-last and --compare exclude each other: one run to compare with"},
      {{"--since-last", "--top", "3"}, "--top and --since-last exclude each other: --since-last compares directory lines"},
      {{"--since-last", "--export", "-"},
       "--since-last: nothing else is printed with --export -, whose export takes standard output"},
      {{"--history-list", "--history-clear"}, "--history-list and --history-clear exclude each other: one at a time"},
      {{"--history-list", "--history"},
       "--history-list and --history exclude each other: --history-list sizes nothing and prints no report"},
      {{"--history-clear", "--format", "json"},
       "--history-clear and --format exclude each other: --history-clear sizes nothing and prints no report"},
  };
  for (const auto& c : cases) {
    const Output r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirsize: " + c.err + "\n");
  }
  // The export named here does not exist. The message is about the two options nevertheless, so
  // the conflict is found before any file is read.
  const Output imported = RunDirsize({"--history", "--import", P("none.json")}, {.env = {"XDG_STATE_HOME=" + P("state")}});
  EXPECT_EQ(imported.code, 2);
  EXPECT_EQ(imported.err,
            "dirsize: --history and --import exclude each other: the history holds sizings of directories on this "
            "system\n");
  // None of the refused calls may have made the state folder, not even those that contain
  // --history.
  EXPECT_FALSE(std::filesystem::exists(P("state")));
}


// --exclude, --exclude-from and --exclude-caches on the sample tree.
class DirsizeExcludeTest : public DirsizeTest {};

TEST_F(DirsizeExcludeTest, LeavesOutByNamePathFileAndCacheTagSilently) {
  const std::string patterns = P("patterns");
  // The file shows what is accepted in it: a comment, an empty line and blanks in front of a
  // pattern. PICS matches Pics, so case does not matter.
  std::ofstream(patterns) << "# the pictures\nPICS\n\n  /docs/old\n";
  // Pics gets a tag with the accepted signature and Docs one with other text. --exclude-caches
  // must therefore read the file and not go by its name alone.
  std::ofstream(P("Data/Pics/CACHEDIR.TAG")) << "Signature: 8a477f597d28d172789f06886806bc55\n";
  std::ofstream(P("Data/Docs/CACHEDIR.TAG")) << "Signature: not this one\n";
  // The tags are files of their directories: 44 and 24 bytes.
  const int64_t all = 31400 + 44 + 24;
  struct Case {
    std::vector<std::string> options;
    int64_t bytes, files, excluded;
  };
  // Excluding Pics removes 30,000 bytes, its 44-byte tag and 4 of the 10 files. A leading slash
  // ties a pattern to the top, so "/old" finds nothing, while "old" matches at any depth.
  const std::vector<Case> cases = {
      {{"--exclude", "pics"}, all - 30044, 6, 1},
      {{"--exclude", "P?c*"}, all - 30044, 6, 1},
      {{"--exclude", "old"}, all - 100, 8, 1},
      {{"--exclude", "/Docs/Old/"}, all - 100, 8, 1},
      {{"--exclude", "/old"}, all, 10, 0},  // not at the top
      {{"--exclude", "*/old", "--exclude", "pics"}, all - 30144, 4, 2},
      {{"--exclude-from", patterns}, all - 30144, 4, 2},
      {{"--exclude-caches"}, all - 30044, 6, 1},
      {{"--exclude-caches", "--exclude", "docs", "--threads", "1"}, 300, 2, 2},
      {{"--exclude-caches", "--exclude", "docs", "--threads", "8"}, 300, 2, 2},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--levels", "0", P("Data")});
    const Output text = RunDirsize(args);
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out,
              Text({DirLine(c.bytes, c.files, P("Data/")), kSeparatorText, SummaryText(c.bytes, c.files)}));
    // The format goes to the front and the directory stays last. Counting must be the same as in
    // the text run, and the JSON adds how many directories were left out.
    args.insert(args.begin(), {"--format", "json"});
    const Output json = RunDirsize(args);
    ASSERT_EQ(json.code, 0);
    const auto doc = nlohmann::json::parse(json.out);
    // This counts directories, not files: excluding Pics and Old gives 2.
    EXPECT_EQ(doc.at("left_out").at("excluded").get<int64_t>(), c.excluded);
    // The label is searched for "--exclude " with the blank after it, so that --exclude-caches
    // does not match. That option alone must not bring an "exclude" member into the report.
    EXPECT_EQ(doc.at("options").contains("exclude"), label.find("--exclude ") != std::string::npos ||
                                                          label.find("--exclude-from") != std::string::npos);
  }
  // Without them, the report is as it always was.
  const Output plain = RunDirsize({"--format", "json", P("Data")});
  const auto doc = nlohmann::json::parse(plain.out);
  // Without the options the members are missing and not zero or false, so a reader has to treat a
  // missing member as nothing excluded.
  EXPECT_FALSE(doc.at("left_out").contains("excluded"));
  EXPECT_FALSE(doc.at("options").contains("exclude"));
  EXPECT_FALSE(doc.at("options").contains("exclude_caches"));
}

TEST_F(DirsizeExcludeTest, BadPatternsAndPatternFilesAreBadOptions) {
  const std::string data = P("Data");
  const std::string bad = P("bad");
  // The third line is the bad one. The message gives its number, so comments and good lines before
  // it have to be counted as well.
  std::ofstream(bad) << "fine\n# comment\nsrc//tmp\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A pattern is refused where it could not name a directory below the sized one, as with "/" or
  // "..". A pattern that merely matches nothing is accepted, as the test above shows.
  const std::vector<Case> cases = {
      {{"--exclude", "", data}, "dirsize: --exclude: pattern '' is empty\n"},
      {{"--exclude=", data}, "dirsize: --exclude: pattern '' is empty\n"},
      {{"--exclude", "a//b", data}, "dirsize: --exclude: pattern 'a//b' has an empty part between two '/'\n"},
      {{"--exclude", "/", data}, "dirsize: --exclude: pattern '/' names no directory below the sized one\n"},
      {{"--exclude", "src/../x", data},
       "dirsize: --exclude: pattern 'src/../x' has '..' as a part, which names no directory below\n"},
      {{"--exclude-from", P("missing"), data},
       "dirsize: --exclude-from: cannot read " + P("missing") + ": No such file or directory\n"},
      {{"--exclude-from", data, data}, "dirsize: --exclude-from: cannot read " + data + ": Is a directory\n"},
      {{"--exclude-from", bad, data},
       "dirsize: --exclude-from: " + bad + ", line 3: 'src//tmp' has an empty part between two '/'\n"},
      {{"--exclude-from=", data}, "dirsize: --exclude-from: FILE is empty\n"},
      {{"--exclude", "x", "--import", bad},
       "dirsize: --exclude, --exclude-from and --exclude-caches apply to a scan, not to --import\n"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "] ";
    SCOPED_TRACE(label);
    const Output r = RunDirsize(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
  }
}

}  // namespace
}  // namespace foldwise
