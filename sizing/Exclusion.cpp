/*
 * Checks exclude patterns, sorts them into two kinds and tests each subdirectory against them by
 * its name and place. ExcludePatternError is the one gate: both the pattern file reader and the
 * constructor pass their patterns through it, so the matching code can rely on every stored path
 * having non-empty parts. After construction LeavesOut only reads the stored patterns, and it
 * opens a file only for the cache tag.
 */
#include "Exclusion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Exceptions.h"

namespace foldwise {

namespace {

// The pattern as it is matched: without the "/" at its end.
std::string_view Trimmed(std::string_view pattern) {
  // A lone "/" is kept so that ExcludePatternError can refuse it. One "/" is taken off, no more:
  // "a//" becomes "a/", whose last part is empty and so refused.
  if (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
  return pattern;
}

// The parts of a path pattern, its leading "/" left off.
std::vector<std::string_view> PartsOf(std::string_view pattern) {
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t slash = pattern.find('/');
    parts.push_back(pattern.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    pattern.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string ExcludePatternError(std::string_view pattern) {
  if (pattern.empty()) return "is empty";
  pattern = Trimmed(pattern);
  // Tested after the trimming, so that "//", by now "/", is refused here as well.
  if (pattern == "/") return "names no directory below the sized one";
  const std::vector<std::string_view> parts = PartsOf(pattern);
  for (const std::string_view part : parts) {
    if (part.empty()) return "has an empty part between two '/'";
    if (part != "." && part != "..") continue;
    if (parts.size() == 1) return "names no directory below the sized one";
    return "has '" + std::string(part) + "' as a part, which names no directory below";
  }
  return {};
}

std::vector<std::string> ReadExcludeFile(const std::string& path) {
  const auto cannot = [&path](int error) {
    return Exception("cannot read " + path + ": " + std::strerror(error));
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw cannot(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept before close, which may set errno itself.
      const int error = errno;
      close(fd);
      throw cannot(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  std::vector<std::string> patterns;
  size_t lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends with the text; `at` then lies past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    // Counted before blank and comment lines are passed over, so that the number in an error is
    // the line's number in the file.
    ++lineNumber;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // "\r" counts as a blank, so a file with CRLF line ends gives the same patterns.
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (const std::string why = ExcludePatternError(line); !why.empty())
      throw Exception(path + ", line " + std::to_string(lineNumber) + ": '" + std::string(line) + "' " + why);
    patterns.emplace_back(line);
  }
  return patterns;
}

TExclusion::TExclusion(const std::vector<std::string>& patterns, bool caches) : caches_(caches) {
  for (const std::string& pattern : patterns) {
    if (const std::string why = ExcludePatternError(pattern); !why.empty())
      throw Exception("exclude pattern '" + pattern + "' " + why);
    const std::string_view trimmed = Trimmed(pattern);
    // The "/" is looked for after trimming: "build/" is a name pattern for any depth, while
    // "/build" still holds one and becomes a path of one part.
    if (trimmed.find('/') == std::string_view::npos) {
      names_.emplace_back(trimmed);
      continue;
    }
    PathPattern path;
    for (const std::string_view part : PartsOf(trimmed)) path.parts.emplace_back(part);
    paths_.push_back(std::move(path));
  }
}

std::shared_ptr<const TExclusion> TExclusion::Of(const TCountOptions& options) {
  if (!options.Excludes()) return nullptr;
  return std::make_shared<const TExclusion>(options.exclude, options.excludeCaches);
}

// Goes from the cheapest test to the dearest: names, then paths, and the cache tag, which costs
// system calls, only when no pattern has matched.
bool TExclusion::LeavesOut(std::string_view place, std::string_view name, int parentFd) const {
  for (const TNamePattern& pattern : names_) {
    if (pattern.Matches(name)) return true;
  }
  if (!paths_.empty()) {
    // The directory's depth below the sized one: one for each name of
    // its parent's place, and its own.
    size_t depth = 1;
    for (const char c : place) depth += c == '/';
    for (const PathPattern& path : paths_) {
      if (path.parts.size() != depth) continue;
      std::string_view rest = place;
      bool all = true;
      // Matches all parts but the last against the names in `place`. With as many parts as the
      // depth, each round finds its "/", so `slash` is never npos here.
      for (size_t i = 0; all && i + 1 < depth; ++i) {
        const size_t slash = rest.find('/');
        all = path.parts[i].Matches(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
      }
      if (all && path.parts.back().Matches(name)) return true;
    }
  }
  return caches_ && HoldsCacheTag(parentFd, name);
}

bool HoldsCacheTag(int parentFd, std::string_view name) {
  std::string tag;
  tag.reserve(name.size() + 14);
  tag.append(name);
  tag += "/CACHEDIR.TAG";
  // Not through a link of that name, and without waiting on a pipe.
  const int fd = openat(parentFd, tag.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool holds = false;
  // Asked of the open descriptor, so that the file checked is the very one read below.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char head[kCacheTagSignature.size()];
    size_t got = 0;
    // A read may give fewer bytes than asked for, so they are gathered until the head is full. A
    // file shorter than the signature ends the loop early and holds no tag.
    while (got < sizeof head) {
      const ssize_t n = read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    holds = got == sizeof head && std::string_view(head, got) == kCacheTagSignature;
  }
  close(fd);
  return holds;
}

}  // namespace foldwise
