#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "FixtureTree.h"

extern char** environ;

namespace foldwise {
namespace {

using test::DirLine;
using test::kSeparatorText;
using test::SummaryText;
using test::TempTree;

struct Output {
  int code = -1;
  std::string out, err;
};

// Where the child's standard output goes; only Pipe is read into
// Output::out.
enum class Sink { Pipe, DevFull, Closed, PipeWithoutReader };

struct Child {
  std::string locale = "C";   // as LC_ALL; empty: no locale variable at all
  Sink out = Sink::Pipe;
  bool unprivileged = false;  // when root, run as the user nobody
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
    if (var.rfind("LC_", 0) == 0 || var.rfind("LANG=", 0) == 0 || var.rfind("LANGUAGE=", 0) == 0) continue;
    // Its suppressions file is one nobody may not reach (a clone under
    // /root), and dirsize has no threads of Qt to suppress.
    if (child.unprivileged && var.rfind("TSAN_OPTIONS=", 0) == 0) continue;
    env.push_back(var);
  }
  if (!locale.empty()) env.push_back("LC_ALL=" + locale);

  std::vector<std::string> argvText = {DIRSIZE_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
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
    signal(SIGPIPE, SIG_DFL);
    int sink = outPipe[1];
    if (child.out == Sink::DevFull) sink = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (child.out == Sink::PipeWithoutReader) {
      int fds[2];
      sink = pipe2(fds, O_CLOEXEC) == 0 ? fds[1] : -1;
      if (sink >= 0) close(fds[0]);
    }
    if (child.out == Sink::Closed) {
      close(1);
    } else if (sink < 0 || dup2(sink, 1) < 0) {
      _exit(127);
    }
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    // Opened before giving up root, so that the run does not depend on
    // nobody reaching the build tree (a clone under /root).
    const int program = open(argv[0], O_PATH | O_CLOEXEC);
    if (program < 0) _exit(127);
    if (child.unprivileged && !test::GiveUpRoot()) _exit(77);
    fexecve(program, argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class DirsizeTest : public ::testing::Test {
 protected:
  void SetUp() override { test::MakeDataTree(tree_); }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  TempTree tree_;
};

struct GoodCase {
  std::vector<std::string> options;
  std::vector<std::string> lines;  // without separator and summary
};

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
  const Output r = RunDirsize({"--levels", "0", "--specs", "*.jpg;*.doc", P("Data")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Text({DirLine(30200, 4, P("Data/")), kSeparatorText, SummaryText(30200, 4)}));
}

TEST_F(DirsizeTest, MissingDirectoryGivesOneLineOfZerosAndExitCode1) {
  const Output r = RunDirsize({"--levels", "0", P("missing")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Text({DirLine(0, 0, P("missing/")), kSeparatorText, SummaryText(0, 0)}));
  EXPECT_EQ(r.err, "dirsize: cannot read directory " + P("missing/") + ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(DirsizeTest, UnreadableDirectoryIsReportedAndGivesExitCode1) {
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
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown + (c.options.empty() ? "" : " " + c.options[0]));
    const std::string rel = "U" + std::to_string(n++);
    tree_.MakeFile(rel + "/f0", 1);
    tree_.MakeFile(rel + "/ok/f", 5);
    tree_.MakeFile(rel + "/" + c.name + "/secret", 100);
    ASSERT_EQ(chmod(P(rel + "/" + c.name).c_str(), 0000), 0);
    const std::string top = P(rel + "/");
    std::vector<std::string> args = c.options;
    args.push_back(P(rel));
    const Output r = RunDirsize(args, {.unprivileged = true});
    ASSERT_NE(r.code, 77) << "cannot give up root";
    EXPECT_EQ(r.code, 1);
    const std::string listed = c.listed.empty() ? c.name : c.listed;
    EXPECT_EQ(r.out, Text({DirLine(0, 0, top + listed + "/"), DirLine(1, 1, top), DirLine(5, 1, top + "ok/"),
                           kSeparatorText, SummaryText(6, 2)}));
    const std::string report = "dirsize: cannot read directory " + top + c.shown + ": " + std::strerror(EACCES) + "\n";
    EXPECT_EQ(r.err, c.shown.empty() ? "" : report);
  }
}

// A name with line breaks cannot forge a separator or a summary: control
// characters but tab are escaped in the lines, other names are unchanged.
TEST_F(DirsizeTest, ControlCharactersInNamesCannotForgeLines) {
  const std::string fake = "Total: " + std::string(88, '=') + "\n           42 Bytes in         1 Files";
  const std::string forged = "zz\n" + fake;
  tree_.MakeFile("F/f", 1);
  tree_.MakeFile("F/" + forged + "/g", 3);
  tree_.MakeFile("F/t\tb\\n\x7f/h", 5);
  const std::string top = P("F/");
  const Output r = RunDirsize({"--levels", "1", P("F")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string shown = "zz\\nTotal: " + std::string(88, '=') + "\\n           42 Bytes in         1 Files";
  EXPECT_EQ(r.out, Text({DirLine(1, 1, top), DirLine(3, 1, top + shown + "/"), DirLine(5, 1, top + "t\tb\\n\\x7f/"),
                         kSeparatorText, SummaryText(9, 3)}));
}

TEST_F(DirsizeTest, EmptyValueAfterEqualsIsAnEmptyValue) {
  const std::string data = P("Data");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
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
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_GT(r.err.size(), 1u);
  }
}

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
    const std::string bytes = std::string(13 - std::strlen(c.bytes), ' ') + c.bytes;
    EXPECT_EQ(r.out, bytes + " Bytes in         8 Files  -  " + P("Data/") + "\n" + kSeparatorText + "\n" + bytes +
                         " Bytes in         8 Files\n");
  }
}

TEST(DirsizeInfoTest, VersionAndHelp) {
  const Output version = RunDirsize({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_NE(version.out.find("1.20"), std::string::npos) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

  const Output help = RunDirsize({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--levels"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(DirsizeSaturationTest, TotalPastTheLargestCountIsReportedAndGivesExitCode1) {
  // A file of the largest count of bytes and one more byte; only tmpfs
  // takes such a file.
  struct ShmDir {
    std::string path = "/dev/shm/foldwise-test-XXXXXX";
    bool made = mkdtemp(path.data()) != nullptr;
    ~ShmDir() {
      std::error_code ec;
      if (made) std::filesystem::remove_all(path, ec);
    }
  } dir;
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  const auto makeFile = [&](const char* name, int64_t size) {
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
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Text({DirLine(kLargest, 2, dir.path + "/"), kSeparatorText, SummaryText(kLargest, 2)}));
    EXPECT_EQ(r.err, "dirsize: a total passed the largest count (9,223,372,036,854,775,807) and stopped at it\n");
  }
}

TEST(DirsizeWriteTest, FailedWritesGiveOneLineAndExitCode1) {
  // Result lines well over the 64 KiB a pipe or stdio buffer takes.
  TempTree tree;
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
  const std::vector<std::string> runs[] = {results, {"--help"}, {"--version"}};
  for (const auto& c : sinks) {
    for (const auto& args : runs) {
      SCOPED_TRACE(std::string(c.label) + ", " + args[0]);
      const Output r = RunDirsize(args, {.out = c.sink});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, std::string("dirsize: cannot write the results: ") + std::strerror(c.error) + "\n");
    }
  }
}

}  // namespace
}  // namespace foldwise
