/*
 * Writes a finished sizing, its largest files or its type table as text, tab-separated records or
 * JSON. Each writer puts small pieces into a BlockWriter, which gathers them for the sink, and
 * returns the result of the closing Flush, so a refusal by the sink shows there while the loops
 * run to their end. The JSON forms share one frame: PutHead leaves its object open, the table is
 * streamed item by item, and PutTail closes the object. OptionsOf feeds both that frame and
 * ReportOptions, so the two give the same option values.
 */
#include "ReportFormats.h"

#include <unicode/utf8.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace foldwise {

namespace {

constexpr size_t kBlock = 64 * 1024;

// Gathers a report's text and hands it to the sink in blocks.
class BlockWriter {
 public:
  explicit BlockWriter(const TReportSink& sink) : sink_(sink) { buffer_.reserve(kBlock); }
  void Put(std::string_view text) {
    // After a refusal text is dropped, so the buffer does not go on growing for a sink that takes
    // no more.
    if (!ok_) return;
    buffer_ += text;
    if (buffer_.size() >= kBlock) Flush();
  }
  // Must be called once more after the last Put, since nothing else hands over the remainder. An
  // empty buffer is not passed on, so an empty report gives true without a call to the sink; once
  // the sink has refused, it is not called again.
  bool Flush() {
    if (ok_ && !buffer_.empty()) ok_ = sink_(buffer_);
    buffer_.clear();
    return ok_;
  }

 private:
  const TReportSink& sink_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace

// The backslash is escaped too, so that two cases stay apart: a tab becomes \t, while a backslash
// followed by the letter t becomes \\t.
std::string TsvEscaped(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c; break;
    }
  }
  return out;
}

namespace {

bool ValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it reads and sets c negative for an ill-formed one, so the
    // loop has no step of its own.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    // Unsigned first: where char is signed, a byte such as 0xE9 would be negative and index before
    // kDigits. Here it gives 14 and 9, so "e9".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace

nlohmann::json TypeNames(TFileType type) {
  static const char* const kNames[] = {"readonly", "hidden", "system", "volumeid", "archive", "normal"};
  nlohmann::json names = nlohmann::json::array();
  for (int m = ftReadOnly; m <= ftNormal; ++m) {
    // The enumerator is the index into kNames, so the names must stay in the enumerators' order.
    if (type.Contains(static_cast<TFileAttr>(m))) names.push_back(kNames[m]);
  }
  return names;
}

void PutText(nlohmann::json& object, const std::string& key, std::string_view text) {
  object[key] = std::string(text);
  // The hexadecimal covers the whole text, not only the ill-formed part: the bytes 61 ff give
  // "61ff" beside an "a" and U+FFFD in the dump.
  if (!ValidUtf8(text)) object[key + "_hex"] = Hex(text);
}

namespace {

std::string Dump(const nlohmann::json& value) {
  // Indent -1 keeps it on one line. The default handler would throw on ill-formed UTF-8, and
  // PutText stores such bytes unchanged.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* SortName(TSortField field) {
  switch (field) {
    case sfDirSize: return "size";
    case sfDirFile: return "files";
    case sfDirName: return "name";
  }
  return "size";
}

nlohmann::json OptionsOf(const TDirectorySizing& sizing) {
  const TCountOptions& o = sizing.CountOptions();
  nlohmann::json options = {{"levels", sizing.LevelsToShow()},
                            {"specs", sizing.FileSpecs()},
                            {"types", TypeNames(sizing.FileType())},
                            {"sort", SortName(sizing.SortField())},
                            {"ascending", sizing.SortAscending()},
                            {"hidden_dirs", o.hiddenDirs},
                            {"disk_usage", o.diskUsage},
                            {"links_once", o.linksOnce},
                            {"one_file_system", o.oneFileSystem}};
  // The age filter's cut-offs only when there is one, so that a report
  // without one reads as it always did.
  if (o.olderThan) options["older_than"] = *o.olderThan;
  if (o.newerThan) options["newer_than"] = *o.newerThan;
  // So are the exclusions.
  if (!o.exclude.empty()) options["exclude"] = o.exclude;
  if (o.excludeCaches) options["exclude_caches"] = true;
  return options;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReportOptions(const TDirectorySizing& sizing) {
  // The library keeps an object's keys sorted, which gives the key order. Values are JSON text, so
  // levels 3 comes out as 3 but a sort by size as "size" with its quotes.
  const nlohmann::json object = OptionsOf(sizing);
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& [key, value] : object.items()) options.emplace_back(key, Dump(value));
  return options;
}

bool ParseReportFormat(std::string_view name, TReportFormat& format) {
  // The match is exact, case included, and `format` is left as it was when no name fits.
  if (name == "text") format = TReportFormat::Text;
  else if (name == "tsv") format = TReportFormat::Tsv;
  else if (name == "json") format = TReportFormat::Json;
  else return false;
  return true;
}

namespace {

// The JSON report's opening brace, "directory" and "options", for members
// to follow.
void PutHead(BlockWriter& out, const TDirectorySizing& sizing) {
  nlohmann::json head = nlohmann::json::object();
  PutText(head, "directory", sizing.Directory());
  head["options"] = OptionsOf(sizing);
  std::string text = Dump(head);
  text.pop_back();  // the closing brace: more members follow
  out.Put(text);
}

// The JSON report's members after its table, "totals" to "complete", its
// closing brace and the line feed.
void PutTail(BlockWriter& out, const TDirectorySizing& sizing, const std::vector<TSkipped>& unreadable) {
  using nlohmann::json;
  const TSkipTally& tally = sizing.Skipped();
  // The caller has already written the comma after its table, so this starts directly with a
  // member. The dump sorts the keys, whatever order they are set in here.
  json tail = json::object();
  tail["totals"] = {{"bytes", sizing.TotDirSizes()}, {"files", sizing.TotDirFiles()}};
  json skipped = json::array();
  for (const TSkipped& s : unreadable) {
    json item = json::object();
    PutText(item, "path", s.path);
    // strerror may reuse its buffer on the next call; the assignment copies the text into the item
    // at once.
    item["error"] = std::strerror(s.error);
    skipped.push_back(std::move(item));
  }
  tail["unreadable"] = std::move(skipped);
  tail["unreadable_directories"] = tally.unreadableDirectories;
  tail["unreadable_entries"] = tally.unreadableEntries;
  tail["left_out"] = {{"loops", tally.loops},
                      {"kernel_file_systems", tally.virtualFileSystems},
                      {"other_file_systems", tally.otherFileSystems}};
  if (sizing.CountOptions().Excludes()) tail["left_out"]["excluded"] = tally.excluded;
  tail["saturated"] = tally.saturated;
  tail["complete"] = tally.Complete();
  const std::string text = Dump(tail);
  out.Put(std::string_view(text).substr(1));  // without its opening brace
  out.Put("\n");
}

// A JSON report whose table is the list `name` of `count` objects, each
// filled by `fill(i, item)`, written item by item.
template <typename Fill>
void PutJsonTable(BlockWriter& out, const TDirectorySizing& sizing, const std::vector<TSkipped>& unreadable,
                  const char* name, size_t count, Fill fill) {
  PutHead(out, sizing);
  // With no items this and the closing bracket still give valid JSON, an empty list between head
  // and tail.
  out.Put(std::string(",\"") + name + "\":[");
  for (size_t i = 0; i < count; ++i) {
    nlohmann::json item = nlohmann::json::object();
    fill(i, item);
    if (i > 0) out.Put(",");
    out.Put(Dump(item));
  }
  out.Put("],");
  PutTail(out, sizing, unreadable);
}

}  // namespace

bool WriteTextReport(const TDirectorySizing& sizing, const TReportSink& sink) {
  BlockWriter out(sink);
  const TStringList& lines = sizing.ResultList();
  for (int i = 0; i < lines.Count(); ++i) {
    out.Put(lines.StringAt(i));
    out.Put("\n");
  }
  return out.Flush();
}

bool WriteTsvReport(const TDirectorySizing& sizing, const TReportSink& sink) {
  BlockWriter out(sink);
  out.Put("bytes\tfiles\tkind\tpath\n");
  const TStringList& lines = sizing.ResultList();
  for (int i = 0; i < lines.Count(); ++i) {
    const TResultEntry* entry = TDirectorySizing::EntryOf(lines, i);
    // A line without an entry has no fields to write; the totals come from the component after the
    // loop.
    if (entry == nullptr) continue;
    // The counts are plain digits, without thousands separator or padding, and the path is the
    // entry's own, not the one escaped for the shown line.
    out.Put(std::to_string(entry->bytes) + '\t' + std::to_string(entry->files) + '\t' + LineKindName(entry->kind) +
            '\t' + TsvEscaped(entry->path) + '\n');
  }
  // The path is empty but its tab is written, so that this record has four fields like the others.
  out.Put(std::to_string(sizing.TotDirSizes()) + '\t' + std::to_string(sizing.TotDirFiles()) + "\ttotal\t\n");
  return out.Flush();
}

bool WriteJsonReport(const TDirectorySizing& sizing, const std::vector<TSkipped>& unreadable,
                     const TReportSink& sink) {
  using nlohmann::json;
  BlockWriter out(sink);
  // The members before the lines and after them are built whole; the lines
  // are written one by one, so that a long report is never held twice.
  PutHead(out, sizing);
  out.Put(",\"lines\":[");
  const TStringList& lines = sizing.ResultList();
  // A flag and not i > 0, because skipped lines count in i: were the first line without an entry,
  // a comma would open the list.
  bool first = true;
  for (int i = 0; i < lines.Count(); ++i) {
    const TResultEntry* entry = TDirectorySizing::EntryOf(lines, i);
    if (entry == nullptr) continue;
    json line = json::object();
    PutText(line, "path", entry->path);
    line["bytes"] = entry->bytes;
    line["files"] = entry->files;
    line["kind"] = LineKindName(entry->kind);
    if (!first) out.Put(",");
    first = false;
    out.Put(Dump(line));
  }
  out.Put("],");
  PutTail(out, sizing, unreadable);
  return out.Flush();
}

bool WriteReport(TReportFormat format, const TDirectorySizing& sizing, const std::vector<TSkipped>& unreadable,
                 const TReportSink& sink) {
  switch (format) {
    case TReportFormat::Text: return WriteTextReport(sizing, sink);
    case TReportFormat::Tsv: return WriteTsvReport(sizing, sink);
    case TReportFormat::Json: return WriteJsonReport(sizing, unreadable, sink);
  }
  // Reached only by a value outside the enumerators; the sink has then not been called.
  return false;
}

bool WriteLargestFiles(TReportFormat format, const TDirectorySizing& sizing, const std::vector<TListedFile>& files,
                       const std::vector<TSkipped>& unreadable, const TReportSink& sink) {
  BlockWriter out(sink);
  switch (format) {
    case TReportFormat::Text:
      for (const TListedFile& file : files) {
        out.Put(LargestFileLine(file));
        out.Put("\n");
      }
      break;
    case TReportFormat::Tsv:
      out.Put("bytes\tmtime\tpath\n");
      for (const TListedFile& file : files)
        out.Put(std::to_string(file.bytes) + '\t' + std::to_string(file.mtime) + '\t' + TsvEscaped(file.path) + '\n');
      break;
    case TReportFormat::Json:
      // The lambda refers to `files` and runs only during this call, in index order.
      PutJsonTable(out, sizing, unreadable, "files", files.size(), [&](size_t i, nlohmann::json& item) {
        item["bytes"] = files[i].bytes;
        item["mtime"] = files[i].mtime;
        PutText(item, "path", files[i].path);
      });
      break;
  }
  return out.Flush();
}

bool WriteTypeTable(TReportFormat format, const TDirectorySizing& sizing, const std::vector<TTypeRow>& rows,
                    const std::vector<TSkipped>& unreadable, const TReportSink& sink) {
  BlockWriter out(sink);
  switch (format) {
    case TReportFormat::Text:
      for (const std::string& line : TypeTableLines(rows, sizing.TotDirSizes(), sizing.TotDirFiles())) {
        out.Put(line);
        out.Put("\n");
      }
      break;
    case TReportFormat::Tsv:
      out.Put("bytes\tfiles\ttype\n");
      // The label goes through TsvEscaped, since a tab or line feed in it would split the record.
      for (const TTypeRow& row : rows)
        out.Put(std::to_string(row.bytes) + '\t' + std::to_string(row.files) + '\t' +
                TsvEscaped(TypeLabel(row.type)) + '\n');
      // The totals are the component's, not a sum of the rows, and the empty type field marks
      // them: a row without a type has a label of its own.
      out.Put(std::to_string(sizing.TotDirSizes()) + '\t' + std::to_string(sizing.TotDirFiles()) + "\t\n");
      break;
    case TReportFormat::Json:
      PutJsonTable(out, sizing, unreadable, "types", rows.size(), [&](size_t i, nlohmann::json& item) {
        PutText(item, "type", TypeLabel(rows[i].type));
        item["bytes"] = rows[i].bytes;
        item["files"] = rows[i].files;
      });
      break;
  }
  return out.Flush();
}

}  // namespace foldwise
