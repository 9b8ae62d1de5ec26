#pragma once
// TExclusion: the subdirectories a run leaves out, decided before one is
// opened, so that neither the scan nor the read-ahead ever opens them.
//
// A pattern without "/" is matched against each directory's name, at any
// depth ("node_modules", "build*"). One that holds a "/" is matched against
// the directory's whole path from the sized directory, part by part, a
// leading "/" standing for the sized directory itself ("/build" is only the
// top one's, "src/*/tmp" only at that depth). The wildcards are those of
// the file specifications (TNamePattern: "*" any run of characters within
// one part, "?" any one, letters without regard to case). A "/" at the end
// is left off: every pattern names directories. Refused: an empty pattern,
// an empty part ("a//b", "/"), and "." or ".." as a part, which name no
// directory below the sized one.
//
// With the cache tags, a directory holding a CACHEDIR.TAG that begins with
// the signature of the Cache Directory Tagging convention is left out; the
// tag is opened through its directory's name, the directory itself is not.
//
// The sized directory itself is never left out. Safe to use from several
// threads at once: every call is const.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CountOptions.h"
#include "DirSearch.h"

namespace foldwise {

// Empty when `pattern` is a pattern TExclusion takes; else why not.
std::string ExcludePatternError(std::string_view pattern);

// The patterns of a pattern file: one a line, surrounding blanks and
// blank lines left out, lines beginning with "#" comments. Throws an
// Exception "cannot read FILE: reason" when it cannot be read, and "FILE,
// line N: 'PATTERN' why" for a bad pattern.
std::vector<std::string> ReadExcludeFile(const std::string& path);

// The signature a cache directory's CACHEDIR.TAG begins with.
inline constexpr std::string_view kCacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

class TExclusion {
 public:
  // Throws an Exception naming the first bad pattern.
  TExclusion(const std::vector<std::string>& patterns, bool caches);
  // The exclusion of a run's options; null when they exclude nothing.
  static std::shared_ptr<const TExclusion> Of(const TCountOptions& options);

  // Whether a path pattern needs the places of directories.
  bool LooksAtPlaces() const { return !paths_.empty(); }
  // Whether the subdirectory `name` of the directory at `place` is left
  // out. `place`: that directory's path below the sized one, each name
  // followed by "/" ("" for the sized directory); `parentFd`: its open
  // descriptor, for the cache tag.
  bool LeavesOut(std::string_view place, std::string_view name, int parentFd) const;

 private:
  struct PathPattern {
    std::vector<TNamePattern> parts;
  };
  std::vector<TNamePattern> names_;
  std::vector<PathPattern> paths_;
  bool caches_ = false;
};

// Whether the directory `name` under `parentFd` holds a cache tag: a
// regular file CACHEDIR.TAG that begins with the signature.
bool HoldsCacheTag(int parentFd, std::string_view name);

}  // namespace foldwise
