#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

// Runs dirsize with `args` and the environment without any locale
// variable but `locale` (as LC_ALL) when given.
Output RunDirsize(const std::vector<std::string>& args, const std::string& locale = "C") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (var.rfind("LC_", 0) == 0 || var.rfind("LANG=", 0) == 0 || var.rfind("LANGUAGE=", 0) == 0) continue;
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
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    execve(argv[0], argv.data(), envp.data());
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

TEST_F(DirsizeTest, MissingDirectoryGivesOneLineOfZeros) {
  const Output r = RunDirsize({"--levels", "0", P("missing")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Text({DirLine(0, 0, P("missing/")), kSeparatorText, SummaryText(0, 0)}));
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
    const Output r = RunDirsize({"--levels", "0", P("Data")}, c.locale);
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

}  // namespace
}  // namespace foldwise
