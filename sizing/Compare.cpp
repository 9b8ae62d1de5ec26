/*
 * Pairs the lines of two sizing reports by path and renders the differences as text, tab-separated
 * rows or JSON. Compare does the matching, counting and sorting in one go and returns a
 * TComparison that owns copies of its strings. The writers just read that result, so they agree on
 * the order of lines and on the counts. Signed numbers for the text form pass through
 * FormatChange, while the other two forms write raw integers. ComparisonJson is
 * WriteComparisonJson with a sink that collects the pieces.
 */
#include "Compare.h"

#include "ReportFormats.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <string_view>

namespace foldwise {
namespace {

using json = nlohmann::json;

std::string ChangeName(TChangeKind change) {
  switch (change) {
    case TChangeKind::New: return "new";
    case TChangeKind::Gone: return "gone";
    case TChangeKind::Changed: break;
  }
  return "changed";
}

std::string CountsLine(const std::string& bytes, const std::string& files, std::string_view tail) {
  std::string line = bytes;
  line += kBytesIn;
  line += files;
  line += kFilesDash;
  line += tail;
  return line;
}

// The note on a run that was not complete, by its cause; empty for a
// complete one or one that does not tell.
std::string IncompleteNote(std::optional<bool> complete, std::optional<bool> unread, bool saturated, bool before) {
  // An empty optional compares unequal to false, so a run whose state is unknown leaves here just
  // as a complete one does.
  if (complete != false) return {};
  // A report that does not tell its causes but its totals' stop could not
  // read everything.
  const bool couldNotRead = unread.value_or(!saturated);
  std::string text = before ? "The report before was made by a sizing that " : "This sizing ";
  if (couldNotRead) text += "could not read everything";
  if (couldNotRead && saturated) text += " and ";
  if (saturated) text += "stopped a total at the largest count";
  return text;
}

// An option's JSON text for the summary: empty as "(none)".
std::string OptionText(const std::string& text) { return text.empty() ? "(none)" : text; }

}  // namespace

// Hashes the newer report's paths, walks the older report once to pair its lines, then takes what
// was not paired as new. Sorting comes last, so the work before it grows in step with the number
// of lines.
TComparison Compare(const TSizingReport& before, const TSizingReport& now) {
  TComparison result;
  result.pathForm = now.pathForm;
  result.oldBytes = before.totalBytes;
  result.oldFiles = before.totalFiles;
  result.newBytes = now.totalBytes;
  result.newFiles = now.totalFiles;
  result.oldComplete = before.complete;
  result.newComplete = now.complete;
  result.oldSaturated = before.saturated.value_or(false);
  result.newSaturated = now.saturated.value_or(false);
  result.oldUnread = before.unread;
  result.newUnread = now.unread;

  // Each path of the newer report, with its occurrences chained in report
  // order; every line of the older one takes the first occurrence of its
  // path not yet taken.
  constexpr size_t kNone = SIZE_MAX;
  // `first` is the next occurrence still free to be matched, `last` the tail to which another one
  // is linked.
  struct Chain {
    size_t first, last;
  };
  // The keys are views into the path strings of `now`, so its lines must stay in place while the
  // map is in use.
  std::unordered_map<std::string_view, Chain> paths;
  paths.reserve(now.lines.size());
  std::vector<size_t> next(now.lines.size(), kNone);
  for (size_t i = 0; i < now.lines.size(); ++i) {
    const auto [it, fresh] = paths.try_emplace(now.lines[i].path, Chain{i, i});
    if (!fresh) {
      // A path at indices 2, 5 and 9 gives next[2] = 5 and next[5] = 9, with a chain of {2, 9};
      // next[9] stays kNone and ends it.
      next[it->second.last] = i;
      it->second.last = i;
    }
  }
  std::vector<bool> taken(now.lines.size(), false);
  // Two paths a text report shows alike (a line feed in a name and a real
  // "\n", say) pair in order; the note says so.
  if (now.pathForm == TPathForm::Shown) {
    // This has to come before the matching below, which moves `first` forward: afterwards the two
    // ends would no longer tell whether a path was repeated. A path adds 1 however often it
    // occurs.
    for (const auto& [path, chain] : paths) result.newRepeated += chain.first != chain.last;
    std::unordered_map<std::string_view, int> seen;
    seen.reserve(before.lines.size());
    // The comparison holds just at the second occurrence, so a path listed three times is counted
    // once.
    for (const TReportLine& line : before.lines) result.oldRepeated += ++seen[line.path] == 2;
  }
  for (const TReportLine& left : before.lines) {
    const auto it = paths.find(left.path);
    // A chain used up by earlier lines has kNone as its `first`, so a surplus older occurrence is
    // treated like a path that was not found, and becomes gone.
    const size_t match = it == paths.end() ? kNone : it->second.first;
    const TReportLine* right = nullptr;
    if (match != kNone) {
      it->second.first = next[match];
      taken[match] = true;
      right = &now.lines[match];
      // Counted ahead of the test for equal counts, so a pair that differs in kind alone is still
      // noted although it gets no line.
      if (left.kind && right->kind && *left.kind != *right->kind) ++result.kindsDiffer;
      if (left.bytes == right->bytes && left.files == right->files) {
        ++result.unchanged;
        continue;
      }
    }
    TChangeLine line;
    line.path = left.path;
    line.oldBytes = left.bytes;
    line.oldFiles = left.files;
    line.oldKind = left.kind;
    // The new counts keep their default of 0, so Bytes() and Files() give the whole old counts as
    // negative changes.
    if (right == nullptr) {
      line.change = TChangeKind::Gone;
      ++result.gone;
      result.lines.push_back(std::move(line));
      continue;
    }
    line.change = TChangeKind::Changed;
    line.newBytes = right->bytes;
    line.newFiles = right->files;
    line.newKind = right->kind;
    ++result.changed;
    result.lines.push_back(std::move(line));
  }
  for (size_t i = 0; i < now.lines.size(); ++i) {
    // What is left are new paths and surplus occurrences: with a path once in the older report and
    // twice in the newer, the first pairs and the second is listed as new.
    if (taken[i]) continue;
    const TReportLine& right = now.lines[i];
    TChangeLine line;
    line.path = right.path;
    line.change = TChangeKind::New;
    line.newBytes = right.bytes;
    line.newFiles = right.files;
    line.newKind = right.kind;
    ++result.added;
    result.lines.push_back(std::move(line));
  }
  // Equal paths keep their order of occurrence.
  std::stable_sort(result.lines.begin(), result.lines.end(), [](const TChangeLine& a, const TChangeLine& b) {
    // The signed change is compared, not its size, so +500 comes before 0 and 0 before -20; the
    // largest shrinkage ends the list.
    if (a.Bytes() != b.Bytes()) return a.Bytes() > b.Bytes();
    if (a.Files() != b.Files()) return a.Files() > b.Files();
    return a.path < b.path;
  });

  if (before.knowsOptions && now.knowsOptions) {
    std::map<std::string, std::pair<std::string, std::string>> options;
    // Indexing creates the entry, so an option that one report lacks keeps an empty string on that
    // side and differs from any JSON text on the other.
    for (const auto& [name, value] : before.options) options[name].first = value;
    for (const auto& [name, value] : now.options) options[name].second = value;
    // The order of the lines changes no count.
    options.erase("sort");
    options.erase("ascending");
    for (const auto& [name, values] : options)
      if (values.first != values.second) result.options.push_back({name, values.first, values.second});
  }
  return result;
}

std::string FormatChange(int64_t value, int width) {
  std::string text = FormatCount(value, 0);
  // The sign goes in before the padding so that it stands next to the digits: 5 in a width of 4
  // becomes two spaces and "+5". Text already wider than `width` is kept whole.
  if (value > 0) text.insert(0, 1, '+');
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

std::vector<std::string> ComparisonLines(const TComparison& c) {
  std::vector<std::string> lines;
  lines.reserve(c.lines.size() + 6);
  for (const TChangeLine& line : c.lines) {
    // Raw paths are turned into their shown form here; those of a text report are in it already
    // and are taken as they stand.
    std::string text = CountsLine(FormatChange(line.Bytes(), kBytesWidth), FormatChange(line.Files(), kFilesWidth),
                                  c.pathForm == TPathForm::Raw ? ShownPath(line.path) : line.path);
    if (line.change == TChangeKind::New) text += " (new)";
    if (line.change == TChangeKind::Gone) text += " (gone)";
    lines.push_back(std::move(text));
  }
  lines.push_back(SeparatorLine());
  lines.push_back(CountsLine(FormatCount(c.oldBytes, kBytesWidth), FormatCount(c.oldFiles, kFilesWidth), "before"));
  lines.push_back(CountsLine(FormatCount(c.newBytes, kBytesWidth), FormatCount(c.newFiles, kFilesWidth), "now"));
  // Taken from the reports' totals rather than by adding up the lines, since a line may stand for
  // a whole subtree and so overlap others.
  lines.push_back(CountsLine(FormatChange(c.newBytes - c.oldBytes, kBytesWidth),
                             FormatChange(c.newFiles - c.oldFiles, kFilesWidth),
                             "change: " + FormatCount(c.added, 0) + " new, " + FormatCount(c.gone, 0) + " gone, " +
                                 FormatCount(c.changed, 0) + " changed, " + FormatCount(c.unchanged, 0) +
                                 " unchanged"));
  if (!c.options.empty()) {
    std::string text = "Options differ:";
    for (size_t i = 0; i < c.options.size(); ++i) {
      const TOptionChange& option = c.options[i];
      text += i == 0 ? " " : "; ";
      text += option.name + " " + OptionText(option.before) + " before, " + OptionText(option.now) + " now";
    }
    lines.push_back(std::move(text));
  }
  if (c.kindsDiffer > 0) {
    lines.push_back(FormatCount(c.kindsDiffer, 0) +
                    (c.kindsDiffer == 1 ? " directory is" : " directories are") +
                    " counted differently (own files or whole subtree): the levels differ");
  }
  if (const std::string note = IncompleteNote(c.oldComplete, c.oldUnread, c.oldSaturated, true); !note.empty())
    lines.push_back(note);
  if (const std::string note = IncompleteNote(c.newComplete, c.newUnread, c.newSaturated, false); !note.empty())
    lines.push_back(note);
  if (c.oldRepeated > 0 || c.newRepeated > 0) {
    lines.push_back("Paths shown more than once: " + FormatCount(c.oldRepeated, 0) + " in the report before, " +
                    FormatCount(c.newRepeated, 0) +
                    " in this sizing; names that only look the same pair in order (tsv and json reports give "
                    "paths byte for byte)");
  }
  return lines;
}

std::string ComparisonTsv(const TComparison& c) {
  std::string out = "bytes\tfiles\tchange\tpath\n";
  const auto row = [&out](int64_t bytes, int64_t files, std::string_view kind, std::string_view path) {
    out += std::to_string(bytes);
    out += '\t';
    out += std::to_string(files);
    out += '\t';
    out += kind;
    out += '\t';
    // The path is the one column with text from outside the program; a tab or line feed left in it
    // would split the row.
    out += TsvEscaped(path);
    out += '\n';
  };
  for (const TChangeLine& line : c.lines) row(line.Bytes(), line.Files(), ChangeName(line.change), line.path);
  row(c.oldBytes, c.oldFiles, "before", "");
  row(c.newBytes, c.newFiles, "now", "");
  row(c.newBytes - c.oldBytes, c.newFiles - c.oldFiles, "total", "");
  return out;
}

bool WriteComparisonJson(const TComparison& c, const TReportSink& sink) {
  // The members in the order of a whole document's dump (by name), each
  // dumped as it comes, the lines one at a time.
  constexpr size_t kPiece = 64 * 1024;
  std::string out;
  bool ok = true;
  const auto flush = [&](bool last) {
    // Without `last` this waits until 64 KiB have gathered. It then sends the buffer in slices,
    // 150,000 bytes going as 65,536, 65,536 and 18,928. Once the sink refuses a piece, `ok` stays
    // false and the sink is not called again.
    if (ok && (last || out.size() >= kPiece)) {
      for (size_t at = 0; ok && at < out.size(); at += kPiece) ok = sink(std::string_view(out).substr(at, kPiece));
      out.clear();
    }
  };
  // The replace handler matters: with the library's default, dump throws on a string that is not
  // valid UTF-8, which a path may be.
  const auto dump = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  bool first = true;
  const auto member = [&](const char* name, const json& value) {
    // `first` chooses between opening the object and separating members. The name is written
    // unescaped, so it must need no escaping.
    out += first ? "{\"" : ",\"";
    first = false;
    out += name;
    out += "\":";
    out += dump(value);
  };
  const auto totals = [](int64_t bytes, int64_t files) { return json{{"bytes", bytes}, {"files", files}}; };
  member("before", totals(c.oldBytes, c.oldFiles));
  if (c.oldComplete) member("before_complete", *c.oldComplete);
  member("changed", c.changed);
  member("gone", c.gone);
  member("kinds_differ", c.kindsDiffer);
  // Written by hand so that the array never exists as one json value; the leading comma is right
  // because "before" has always been written by now.
  out += ",\"lines\":[";
  for (size_t i = 0; i < c.lines.size(); ++i) {
    const TChangeLine& line = c.lines[i];
    json item = {{"bytes", line.Bytes()}, {"files", line.Files()}, {"change", ChangeName(line.change)}};
    // Paths that are not UTF-8 show U+FFFD here and are given whole in
    // "path_hex".
    PutText(item, "path", line.path);
    // A side that does not exist is left out instead of given as zeros, which tells a new
    // directory from one that was there and empty.
    if (line.change != TChangeKind::New) {
      item["before"] = totals(line.oldBytes, line.oldFiles);
      if (line.oldKind) item["before"]["kind"] = LineKindName(*line.oldKind);
    }
    if (line.change != TChangeKind::Gone) {
      item["now"] = totals(line.newBytes, line.newFiles);
      if (line.newKind) item["now"]["kind"] = LineKindName(*line.newKind);
    }
    if (i > 0) out += ',';
    out += dump(item);
    flush(false);
  }
  out += ']';
  member("new", c.added);
  member("now", totals(c.newBytes, c.newFiles));
  if (c.newComplete) member("now_complete", *c.newComplete);
  json options = json::array();
  for (const TOptionChange& option : c.options) {
    json item = {{"option", option.name}};
    // The text is parsed so that it goes in as a JSON value and not as a quoted string. Empty text
    // becomes null, since json::parse would throw on it.
    item["before"] = option.before.empty() ? json(nullptr) : json::parse(option.before);
    item["now"] = option.now.empty() ? json(nullptr) : json::parse(option.now);
    options.push_back(std::move(item));
  }
  member("options_differ", options);
  if (c.oldRepeated > 0 || c.newRepeated > 0)
    member("shown_paths_repeated", json{{"before", c.oldRepeated}, {"now", c.newRepeated}});
  member("total_change", totals(c.newBytes - c.oldBytes, c.newFiles - c.oldFiles));
  member("unchanged", c.unchanged);
  out += "}\n";
  // Sends the remainder whatever its size, so the result returned also covers the last piece.
  flush(true);
  return ok;
}

std::string ComparisonJson(const TComparison& c) {
  std::string out;
  WriteComparisonJson(c, [&out](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace foldwise
