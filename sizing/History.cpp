/*
 * Keeps the runs of a sizing as JSON reports on disk, one folder for each key. The key, made of
 * the directory and the options that shape the counts, is turned into a fixed text; its hash names
 * the folder and key.json in it holds the text itself. Store, List, Load and Clear all find the
 * folder through FindKeyFolder. Run files are named by their UTC time, so sorting names sorts
 * runs. New files are written under a temporary name and renamed when whole, which lets readers
 * work beside a store without a lock.
 */
#include "History.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "FileWrite.h"

namespace foldwise {
namespace {

constexpr const char* kKeyFile = "key.json";
// Store, List and Clear know unfinished files by this prefix, and a run's name, which begins with
// a digit, can never have it.
constexpr std::string_view kTemporaryPrefix = ".tmp-";
constexpr std::string_view kRunSuffix = ".json";
// "20260131T140307.123456789Z-Ab3dEf.json"
constexpr size_t kRunNameSize = 8 + 1 + 6 + 1 + 9 + 1 + 1 + 6 + kRunSuffix.size();
// Key folders of one hash tried before giving up: a second is already
// unlikely.
constexpr int kMaxKeyFolders = 100;
// A temporary older than this is what a killed store left behind.
constexpr int64_t kStaleTemporarySeconds = 3600;

std::string Reason(int error) { return std::strerror(error); }

[[noreturn]] void StoreFailed(const std::string& folder, int error) {
  throw EHistoryError("cannot store the run in the history " + folder + ": " + Reason(error));
}

// The 64-bit FNV-1a hash. Folder names on disk come from it, so a change here would hide all runs
// stored before. Two texts may share a hash; FindKeyFolder tells them apart by the key file.
uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // Without the cast a byte above 127 would be sign-extended where char is signed, and would
    // flip the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An age counted back from now ("30d"), as opposed to a date.
bool IsRelativeAge(std::string_view text) {
  // At least one digit and a unit: "30d" is relative, while "d" and "2026-01-31" are not.
  return text.size() >= 2 && IsDigits(text.substr(0, text.size() - 1)) &&
         std::string_view("hdwy").find(text.back()) != std::string_view::npos;
}

// A relative age stays as typed, since its cutoff moves with each run: "30d" today and tomorrow
// must share one key. A date becomes its cutoff in seconds, so that two spellings of one moment
// share a key too. Without a cutoff the part is empty, and HistoryKeyText leaves it out.
std::string AgeKey(std::string_view text, const std::optional<int64_t>& cutoff) {
  if (!cutoff) return {};
  if (IsRelativeAge(text)) return std::string(text);
  return std::to_string(*cutoff);
}

// Makes `path` and its missing parents, each readable by its owner only.
bool MakeFolders(const std::string& path) {
  // The path itself is tried first, and parents are made only when one is missing, so the usual
  // case costs one call. A folder that another process makes meanwhile counts as made.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = path.find_last_of('/');
  // Ends the recursion: nothing is left above the path that could be made.
  if (slash == std::string::npos || slash == 0) return false;
  if (!MakeFolders(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The whole of the small file `path`, or none when it cannot be read or
// holds more than `limit` bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // One way out for the end of the file, a failed read and a file over the limit; only the end,
    // with `n` at 0, gives the text.
    if (n <= 0 || text.size() + static_cast<size_t>(n) > limit) {
      close(fd);
      if (n == 0) return text;
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Writes `text` to a new file `name` in `folder`, whole or not at all,
// replacing one of that name; false with errno.
bool WriteFileWhole(const std::string& folder, const std::string& name, std::string_view text) {
  // The temporary lies in `folder` itself, because a rename works only within one file system. The
  // folder is synced last, so that the new name is on disk as well as the contents.
  TTemporaryFile file;
  if (!file.Create(folder + "/" + std::string(kTemporaryPrefix) + "XXXXXX")) return false;
  if (!WriteAll(file.Fd(), text)) return false;
  if (!file.Close(true)) return false;
  return file.MoveTo(folder + "/" + name, true) && SyncFolder(folder);
}

// The names in `folder`, without "." and ".."; none with errno ENOENT
// when there is no folder.
bool FolderNames(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  // readdir returns null both at the end and on an error. Only errno tells them apart, so it must
  // be 0 before the loop.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Kept across closedir, which may change errno; callers look for ENOENT there.
  const int error = errno;
  closedir(dir);
  errno = error;
  return error == 0;
}

// The runs among `names`, newest first.
std::vector<std::string> RunNames(const std::vector<std::string>& names) {
  std::vector<std::string> runs;
  THistoryTime time;
  for (const std::string& name : names) {
    if (ParseRunName(name, time)) runs.push_back(name);
  }
  // The names begin with the time in digits of fixed width, so a descending sort of the text is
  // newest first. Runs of the same nanosecond fall in the order of their random characters.
  std::sort(runs.begin(), runs.end(), std::greater<>());
  return runs;
}

std::string SixRandomCharacters() {
  static const char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One engine for each thread, so no lock is needed. The process id goes into the seed so that
  // two processes differ even if the random device gave them the same value.
  thread_local std::mt19937_64 engine{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  std::string text;
  // The size less one leaves out the string's closing zero byte.
  for (int i = 0; i < 6; ++i) text += kCharacters[engine() % (sizeof kCharacters - 1)];
  return text;
}

// A run's report that is no run of the history: not JSON, or without the
// directory, options and completeness the JSON report gives.
void CheckRun(const TSizingReport& report, const std::string& path) {
  // Callers read `*report.complete` without a test of their own, and this check is what allows it.
  if (report.format != TReportFormat::Json || !report.knowsOptions || !report.directory || !report.complete)
    throw EReportError(path + " is not a run of the history: not a JSON report with its options");
}

// The counts and completeness of a run as WriteJsonReport writes it, from
// its two ends only: the members before "lines" and those after, each a
// small JSON object of its own, so that a list of long runs reads a few
// KiB of each. None when the run is not in that writer's form (a report
// written by hand, members in another order, a long list of what could
// not be read): it is then read whole.
bool SkimRun(const std::string& path, THistoryRun& run) {
  constexpr size_t kEnd = 64 * 1024;
  constexpr std::string_view kLines = ",\"lines\":[";
  // Begins with the "]" that closes the lines. Within a JSON string a quote is written with a
  // backslash before it, so neither marker can match inside a path.
  constexpr std::string_view kTail = "],\"complete\":";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Closes the descriptor on each of the many returns below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<size_t>(st.st_size);
  // Fills `text` with exactly `count` bytes or fails; a file cut short after fstat gives an early
  // end and so false.
  const auto readAt = [fd](size_t offset, size_t count, std::string& text) {
    text.resize(count);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd, text.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  std::string head, tail;
  // In a file of up to 64 KiB both ends are the whole file; in one of 100 KiB they overlap. That
  // does no harm, as each end is searched for its own marker.
  if (!readAt(0, std::min(size, kEnd), head) || !readAt(size - std::min(size, kEnd), std::min(size, kEnd), tail))
    return false;
  const size_t lines = head.find(kLines);
  const size_t after = tail.rfind(kTail);
  if (!head.starts_with("{\"directory\":") || lines == std::string::npos || after == std::string::npos ||
      !tail.ends_with("}\n"))
    return false;
  // The head is cut before the comma of the marker and closed with "}", which makes it an object
  // of its own. With exceptions off, bad JSON gives a discarded value, which the is_object tests
  // below refuse.
  const nlohmann::json first = nlohmann::json::parse(head.substr(0, lines) + "}", nullptr, false);
  // Skips the "]," of the marker and drops the newline at the end: from
  // "],\"complete\":true,...}\n" remains "\"complete\":true,...}", and the "{" put before it opens
  // the object.
  const nlohmann::json last =
      nlohmann::json::parse("{" + tail.substr(after + 2, tail.size() - after - 3), nullptr, false);
  if (!first.is_object() || !first.contains("directory") || !first["directory"].is_string() ||
      !first.contains("options") || !first["options"].is_object() || !last.is_object())
    return false;
  const auto totals = last.find("totals");
  const auto complete = last.find("complete");
  if (totals == last.end() || !totals->is_object() || complete == last.end() || !complete->is_boolean()) return false;
  // Takes whole numbers from 0 to INT64_MAX. A negative, fractional or larger one makes the skim
  // fail, and List then reads the whole report.
  const auto count = [&](const char* name, int64_t& value) {
    const auto it = totals->find(name);
    if (it == totals->end() || !it->is_number_unsigned() || it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return false;
    value = it->get<int64_t>();
    return true;
  };
  if (!count("bytes", run.bytes) || !count("files", run.files)) return false;
  run.complete = complete->get<bool>();
  return true;
}

}  // namespace

// Two runs belong together only when every member set here is equal, so an option that changes the
// counts has to be part of the key. The directory is made absolute and its links are resolved, so
// that "." and a link to the same place find the same history.
THistoryKey HistoryKeyOf(const TDirectorySizing& sizing, std::string_view olderText, std::string_view newerText) {
  namespace fs = std::filesystem;
  THistoryKey key;
  std::error_code error;
  fs::path path = fs::absolute(fs::path(sizing.Directory()), error);
  if (!error) {
    // Resolves the links of the part that exists and keeps the rest as it is, so a directory that
    // is gone by now still gives a key.
    const fs::path resolved = fs::weakly_canonical(path, error);
    path = error ? path.lexically_normal() : resolved;
  }
  key.directory = path.string();
  while (key.directory.size() > 1 && key.directory.back() == '/') key.directory.pop_back();
  key.specs = sizing.FileSpecs();
  key.types = sizing.FileType();
  const TCountOptions& options = sizing.CountOptions();
  key.hiddenDirs = options.hiddenDirs;
  key.diskUsage = options.diskUsage;
  key.linksOnce = options.linksOnce;
  key.oneFileSystem = options.oneFileSystem;
  key.olderThan = AgeKey(olderText, options.olderThan);
  key.newerThan = AgeKey(newerText, options.newerThan);
  key.exclude = options.exclude;
  key.excludeCaches = options.excludeCaches;
  return key;
}

// This text is both hashed and compared byte for byte with key.json, so any change to a member,
// its name or its form separates new runs from those stored before. The order of the assignments
// does not matter, as the JSON object sorts its members by name. The exclude patterns do keep
// their order: the same ones in another order are another key.
std::string HistoryKeyText(const THistoryKey& key) {
  nlohmann::json object = nlohmann::json::object();
  object["version"] = 1;
  PutText(object, "directory", key.directory);
  PutText(object, "specs", key.specs);
  object["types"] = TypeNames(key.types);
  object["hidden_dirs"] = key.hiddenDirs;
  object["disk_usage"] = key.diskUsage;
  object["links_once"] = key.linksOnce;
  object["one_file_system"] = key.oneFileSystem;
  if (!key.olderThan.empty()) object["older_than"] = key.olderThan;
  if (!key.newerThan.empty()) object["newer_than"] = key.newerThan;
  // Only when set, so that the keys of runs without them stay as they were.
  if (!key.exclude.empty()) object["exclude"] = key.exclude;
  if (key.excludeCaches) object["exclude_caches"] = true;
  // Without the replace handler, dump throws on bytes that are not UTF-8.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DefaultHistoryFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute path is taken from the variable; an unset, empty or relative one gives way to
  // the folder below the home directory.
  const std::string base = state != nullptr && state[0] == '/' ? std::string(state) : HomeDirectory() + "/.local/state";
  return base + "/foldwise/history";
}

std::string RunName(THistoryTime time, std::string_view unique) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ns / 1000000000);
  int64_t fraction = ns % 1000000000;
  // Division rounds towards zero, so a time before 1970 leaves a negative fraction. One nanosecond
  // before the epoch gives second 0 and fraction -1, which become second -1 and 999999999, that is
  // 23:59:59.999999999 on 1969-12-31.
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%09lldZ-", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(fraction));
  return text + std::string(unique) + std::string(kRunSuffix);
}

// The reverse of RunName, reading each field at its fixed place; `time` is set only when the
// result is true. List, Load and Clear use it to tell runs from other files in the folder.
bool ParseRunName(std::string_view name, THistoryTime& time) {
  // The exact length comes first: every index and substr below relies on the 38 characters.
  if (name.size() != kRunNameSize || !name.ends_with(kRunSuffix)) return false;
  const auto digits = [&](size_t at, size_t count, int& value) {
    const std::string_view part = name.substr(at, count);
    if (!IsDigits(part)) return false;
    // At most nine digits are asked for, and 999999999 still fits an int.
    value = std::atoi(std::string(part).c_str());
    return true;
  };
  int year, month, day, hour, minute, second, nano;
  if (!digits(0, 4, year) || !digits(4, 2, month) || !digits(6, 2, day) || name[8] != 'T' ||
      !digits(9, 2, hour) || !digits(11, 2, minute) || !digits(13, 2, second) || name[15] != '.' ||
      !digits(16, 9, nano) || name[25] != 'Z' || name[26] != '-')
    return false;
  if (!std::all_of(name.begin() + 27, name.begin() + 33, IsAlnum)) return false;
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const time_t seconds = timegm(&parts);
  // A time the clock cannot hold (its nanoseconds end in 2262) is the
  // latest or the earliest it can.
  constexpr int64_t kMostSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(THistoryTime::duration::max()).count() - 1;
  if (seconds > kMostSeconds) {
    time = THistoryTime::max();
  } else if (seconds < -kMostSeconds) {
    time = THistoryTime::min();
  } else {
    time = THistoryTime(std::chrono::duration_cast<THistoryTime::duration>(std::chrono::seconds(seconds) +
                                                                         std::chrono::nanoseconds(nano)));
  }
  return true;
}

THistory::THistory(std::string folder) : folder_(std::move(folder)) {}

namespace {

// The folder of `key` below `root`: the first of "<hash>", "<hash>-2", ...
// whose key file holds `text`, or the first free one; `exists` says which.
std::string FindKeyFolder(const std::string& root, const std::string& text, bool& exists) {
  // Sixteen hex digits with leading zeros, and the closing zero byte.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(text)));
  for (int i = 1; i <= kMaxKeyFolders; ++i) {
    std::string folder = root + "/" + hash;
    if (i > 1) folder.append("-").append(std::to_string(i));
    struct stat st {};
    // The first name not taken ends the search, so the folders of one hash are looked at in the
    // order "<hash>", "<hash>-2", "<hash>-3".
    if (lstat(folder.c_str(), &st) != 0) {
      exists = false;
      return folder;
    }
    // lstat does not follow links, so a link to a folder is stepped over like any other file of
    // that name.
    if (!S_ISDIR(st.st_mode)) continue;
    const std::optional<std::string> held = ReadSmallFile(folder + "/" + kKeyFile, 1 << 20);
    // The newline is part of what Store and Clear write into the key file. A folder whose key file
    // is missing, unreadable or different belongs to another key, and the next number is tried.
    if (held && *held == text + "\n") {
      exists = true;
      return folder;
    }
  }
  throw EHistoryError("the history " + root + " holds no folder for the key " + hash + ": too many others");
}

}  // namespace

// Gives the folder's path whether or not it exists yet, and makes nothing.
std::string THistory::KeyFolder(const THistoryKey& key) const {
  bool exists = false;
  return FindKeyFolder(folder_, HistoryKeyText(key), exists);
}

// Works in four steps: find or make the key's folder, write the report to a temporary there,
// rename it to its run name, and drop runs beyond `keep`. A failure before the rename leaves no
// new run; once the folder has been synced, trouble with the dropping no longer fails the store.
// Returns the path of the stored run.
std::string THistory::Store(const THistoryKey& key, THistoryTime time, const THistoryReportWriter& write,
                            size_t keep) const {
  const std::string text = HistoryKeyText(key);
  if (!MakeFolders(folder_)) StoreFailed(folder_, errno);
  bool exists = false;
  std::string folder = FindKeyFolder(folder_, text, exists);
  while (!exists) {
    // Made whole under a temporary name, key file and all, then renamed
    // into place, so that a key folder always tells its key. When another
    // store made it meanwhile, that one is used.
    std::string made = folder_ + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
    // mkdtemp writes the real name over the X's, so `made` names the new folder from here on.
    if (mkdtemp(made.data()) == nullptr) StoreFailed(folder_, errno);
    if (!WriteFileWhole(made, kKeyFile, text + "\n")) {
      const int error = errno;
      std::filesystem::remove_all(made);
      StoreFailed(folder_, error);
    }
    if (rename(made.c_str(), folder.c_str()) != 0) {
      const int error = errno;
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
      // These two errors mean that a folder with something in it already has the name, so another
      // store was faster. Any other error is a real failure.
      if (error != EEXIST && error != ENOTEMPTY) StoreFailed(folder_, error);
    } else if (!SyncFolder(folder_)) {
      StoreFailed(folder_, errno);
    }
    // Looked up again in either case. After a lost race the folder may hold the same key, which
    // ends the loop, or another key of the same hash, which leads to the next free name and one
    // more round.
    folder = FindKeyFolder(folder_, text, exists);
  }

  TTemporaryFile file;
  if (!file.Create(folder + "/" + std::string(kTemporaryPrefix) + "XXXXXX")) StoreFailed(folder, errno);
  int error = 0;
  const TReportSink sink = [&file, &error](std::string_view block) {
    if (WriteAll(file.Fd(), block)) return true;
    // Kept at the moment of failure, since the writer may do more work before it returns and
    // change errno.
    error = errno;
    return false;
  };
  // A writer may give up without a failed write; `error` is then still 0, and EIO stands in for
  // the reason.
  if (!write(sink)) StoreFailed(folder, error != 0 ? error : EIO);
  if (!file.Close(true)) StoreFailed(folder, errno);
  std::string stored;
  // An existing run is never replaced: when the name is taken, the same time is tried with new
  // random characters, up to eleven names in all.
  for (int attempt = 0;; ++attempt) {
    stored = folder + "/" + RunName(time, SixRandomCharacters());
    if (file.MoveTo(stored, false)) break;
    if (errno != EEXIST || attempt == 10) StoreFailed(folder, errno);
  }
  if (!SyncFolder(folder)) {
    error = errno;
    // The caller is told that the store failed, so the run is taken away again.
    unlink(stored.c_str());
    StoreFailed(folder, error);
  }

  // The oldest runs beyond `keep` are dropped, and what killed stores
  // left behind. A run that cannot be removed now is removed by a later
  // store.
  std::vector<std::string> names;
  FolderNames(folder, names);
  const std::vector<std::string> runs = RunNames(names);
  // A `keep` of 0 acts as 1. With 5 runs and a `keep` of 3, the indexes 3 and 4, the two oldest,
  // are removed.
  for (size_t i = std::max<size_t>(keep, 1); i < runs.size(); ++i) unlink((folder + "/" + runs[i]).c_str());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& name : names) {
    if (!name.starts_with(kTemporaryPrefix)) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    // A younger temporary may belong to a store that is still writing, so it is left alone.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kStaleTemporarySeconds)
      unlink(path.c_str());
  }
  return stored;
}

// Writes the report with WriteJsonReport, the form whose two ends SkimRun can read without the
// lines between.
std::string THistory::Store(const THistoryKey& key, THistoryTime time, const TDirectorySizing& sizing,
                            const std::vector<TSkipped>& unreadable, size_t keep) const {
  return Store(
      key, time, [&](const TReportSink& sink) { return WriteJsonReport(sizing, unreadable, sink); }, keep);
}

THistoryListing THistory::List(const THistoryKey& key) const {
  THistoryListing listing;
  bool exists = false;
  const std::string folder = FindKeyFolder(folder_, HistoryKeyText(key), exists);
  // The folder name in the listing stays empty, which HistoryListing shows as null.
  if (!exists) return listing;
  listing.folder = folder;
  std::vector<std::string> names;
  if (!FolderNames(folder, names)) {
    if (errno == ENOENT) return listing;  // cleared meanwhile
    throw EHistoryError("cannot read the history " + folder + ": " + Reason(errno));
  }
  // The same order as RunNames gives to Load. All names are sorted here, not just the runs,
  // because strangers in the folder are reported as skipped.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const std::string& name : names) {
    if (name == kKeyFile || name.starts_with(kTemporaryPrefix)) continue;
    THistoryRun run;
    run.file = folder + "/" + name;
    if (!ParseRunName(name, run.time)) {
      listing.skipped.push_back(run.file + " is not a run of the history (passed over)");
      continue;
    }
    // Most of the speed of a listing comes from here. When the skim fails, the whole report is
    // read below, and that sets all three values anew, so a half-filled run does no harm.
    if (SkimRun(run.file, run)) {
      listing.runs.push_back(std::move(run));
      continue;
    }
    try {
      const TSizingReport report = LoadRun(run);
      run.bytes = report.totalBytes;
      run.files = report.totalFiles;
      run.complete = *report.complete;
    } catch (const EReportError& e) {
      listing.skipped.push_back(e.Message() + " (passed over)");
      continue;
    }
    listing.runs.push_back(std::move(run));
  }
  return listing;
}

// `n` counts from 1 for the newest run, and 0 finds nothing. A file that cannot be read as a run
// does not use up a number: with three runs, the newest of them damaged, an `n` of 2 gives the
// oldest and one entry in `skipped`.
std::optional<TSizingReport> THistory::Load(const THistoryKey& key, size_t n, std::vector<std::string>& skipped) const {
  bool exists = false;
  const std::string folder = FindKeyFolder(folder_, HistoryKeyText(key), exists);
  if (!exists || n == 0) return std::nullopt;
  std::vector<std::string> names;
  if (!FolderNames(folder, names)) {
    if (errno == ENOENT) return std::nullopt;
    throw EHistoryError("cannot read the history " + folder + ": " + Reason(errno));
  }
  for (const std::string& name : RunNames(names)) {
    THistoryRun run;
    run.file = folder + "/" + name;
    try {
      TSizingReport report = LoadRun(run);
      if (--n == 0) return report;
    } catch (const EReportError& e) {
      skipped.push_back(e.Message() + " (passed over)");
    }
  }
  return std::nullopt;
}

TSizingReport THistory::LoadRun(const THistoryRun& run) {
  TSizingReport report = ReadReportFile(run.file);
  CheckRun(report, run.file);
  return report;
}

// Removes the runs and temporaries first, the key file after them and the folder last, so that a
// clear that fails midway leaves a folder that still tells its key. Returns the number of runs
// removed, temporaries not counted.
size_t THistory::Clear(const THistoryKey& key) const {
  const std::string text = HistoryKeyText(key);
  bool exists = false;
  const std::string folder = FindKeyFolder(folder_, text, exists);
  if (!exists) return 0;
  std::vector<std::string> names;
  if (!FolderNames(folder, names)) {
    if (errno == ENOENT) return 0;
    throw EHistoryError("cannot clear the history " + folder + ": " + Reason(errno));
  }
  size_t removed = 0;
  bool othersLeft = false;
  THistoryTime time;
  for (const std::string& name : names) {
    if (name == kKeyFile) continue;
    const bool ours = ParseRunName(name, time) || name.starts_with(kTemporaryPrefix);
    if (!ours) {
      othersLeft = true;
      continue;
    }
    const std::string path = folder + "/" + name;
    if (unlink(path.c_str()) != 0) {
      // Another clear or a store dropping old runs got there first; the file is not counted here.
      if (errno == ENOENT) continue;
      if (errno == EISDIR || errno == EPERM) {  // a folder under such a name: not ours
        othersLeft = true;
        continue;
      }
      throw EHistoryError("cannot clear the history " + folder + ": cannot remove " + path + ": " + Reason(errno));
    }
    if (!name.starts_with(kTemporaryPrefix)) ++removed;
  }
  // With anything else in the folder, both it and its key file stay, and later runs of the key go
  // on using it.
  if (othersLeft) return removed;
  const std::string keyFile = folder + "/" + kKeyFile;
  if (unlink(keyFile.c_str()) != 0 && errno != ENOENT)
    throw EHistoryError("cannot clear the history " + folder + ": " + Reason(errno));
  // rmdir removes only an empty folder, so a run that came in after the names were read cannot be
  // lost here.
  if (rmdir(folder.c_str()) != 0) {
    // A run stored meanwhile keeps the folder: it gets its key back.
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) {
      WriteFileWhole(folder, kKeyFile, text + "\n");
    } else if (error != ENOENT) {
      throw EHistoryError("cannot clear the history " + folder + ": " + Reason(error));
    }
  }
  SyncFolder(folder_);
  return removed;
}

namespace {

std::string UtcText(THistoryTime time) {
  // RunName's own text without its unique part.
  const std::string name = RunName(time, "");
  // Cuts the name at its fixed places: "20260131T140307.123456789Z-.json" gives "2026", "01",
  // "31T14", "03" and "07.123456789Z", joined to 2026-01-31T14:03:07.123456789Z.
  return name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 5) + ":" + name.substr(11, 2) + ":" +
         name.substr(13, 13);
}

std::string LocalText(THistoryTime time) {
  // Rounded down, not towards zero, so that a time before 1970 shows the same second as RunName
  // gives it.
  const time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  tm parts{};
  localtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace

// Gives one JSON object on a line, a table with tabs, or lines for people to read with local
// times. Runs are numbered from 1 in the order of the listing, newest first. Without runs the
// table is its header alone and the readable form is empty.
std::string HistoryListing(TReportFormat format, const THistoryKey& key, const THistoryListing& listing) {
  std::string out;
  if (format == TReportFormat::Json) {
    nlohmann::json object = nlohmann::json::object();
    PutText(object, "directory", key.directory);
    if (listing.folder.empty()) {
      object["history"] = nullptr;
    } else {
      PutText(object, "history", listing.folder);
    }
    nlohmann::json runs = nlohmann::json::array();
    size_t n = 0;
    for (const THistoryRun& run : listing.runs) {
      runs.push_back({{"run", ++n},
                      {"time", UtcText(run.time)},
                      {"bytes", run.bytes},
                      {"files", run.files},
                      {"complete", run.complete}});
    }
    object["runs"] = std::move(runs);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  if (format == TReportFormat::Tsv) out = "run\ttime\tbytes\tfiles\tcomplete\n";
  size_t n = 0;
  for (const THistoryRun& run : listing.runs) {
    const std::string number = std::to_string(++n);
    if (format == TReportFormat::Tsv) {
      out += number + "\t" + UtcText(run.time) + "\t" + std::to_string(run.bytes) + "\t" +
             std::to_string(run.files) + "\t" + (run.complete ? "true" : "false") + "\n";
    } else {
      std::string label = "@" + number;
      // Pads to six characters but leaves at least two blanks: "@1" gets four, while "@12345"
      // grows to eight.
      label.resize(std::max<size_t>(label.size() + 2, 6), ' ');
      out += label + LocalText(run.time) + "  " + FormatCount(run.bytes, 13) + " Bytes in " + FormatCount(run.files, 9) +
             " Files  -  " + (run.complete ? "complete" : "incomplete") + "\n";
    }
  }
  return out;
}

}  // namespace foldwise
