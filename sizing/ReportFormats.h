#pragma once
// The results of a sizing as a report: the text form (the result lines as
// they are), tab-separated values or JSON, for people, scripts and
// spreadsheets alike. Each writer takes the component after a run and hands
// its report to a sink in pieces of up to 64 KiB.
//
// tsv: the header "bytes\tfiles\tkind\tpath", then one record per directory
// line of ResultList in its order: raw decimal counts, kind "files" (the
// directory's own files) or "tree" (the directory and everything below
// it), the path as scanned (ending in "/") with tab, line feed, carriage
// return and backslash written as \t, \n, \r and \\; then
// "BYTES\tFILES\ttotal\t". Every record ends in a line feed.
//
// json: one object (see WriteJsonReport), printed on one line and ended by
// a line feed.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DirectorySizing.h"
#include "FileTables.h"

namespace foldwise {

// Takes the next piece of a report; false when it could not be stored,
// which ends the report.
using TReportSink = std::function<bool(std::string_view)>;

enum class TReportFormat : uint8_t { Text, Tsv, Json };

// The format named "text", "tsv" or "json"; false for any other name.
bool ParseReportFormat(std::string_view name, TReportFormat& format);

// Every line of ResultList, each followed by a line feed.
bool WriteTextReport(const TDirectorySizing& sizing, const TReportSink& sink);
// The tab-separated records described above.
bool WriteTsvReport(const TDirectorySizing& sizing, const TReportSink& sink);
// The object
//   {"directory": D, "options": {"levels": N, "specs": S, "types": [...],
//    "sort": "size"|"files"|"name", "ascending": B, "hidden_dirs": B,
//    "disk_usage": B, "links_once": B, "one_file_system": B},
//    "lines": [{"path": P, "bytes": N, "files": N, "kind": "files"|"tree"},
//    ...], "totals": {"bytes": N, "files": N},
//    "unreadable": [{"path": P, "error": TEXT}, ...],
//    "unreadable_directories": N, "unreadable_entries": N,
//    "left_out": {"loops": N, "kernel_file_systems": N,
//    "other_file_systems": N}, "saturated": B, "complete": B}
// ("older_than" and "newer_than" among the options, the age filter's
// cut-offs in seconds since the epoch, only when set; "exclude", the
// exclude patterns, and "exclude_caches" only when set, and then
// "excluded", the directories they left out, in "left_out")
// with the lines in ResultList's order. `unreadable` is what could not be
// read, as the caller collected it (Skipped().first when it did not). A
// directory or path that is not valid UTF-8 has each ill-formed sequence
// replaced by U+FFFD, and its bytes in lowercase hexadecimal beside it in
// "directory_hex" or "path_hex".
bool WriteJsonReport(const TDirectorySizing& sizing, const std::vector<TSkipped>& unreadable,
                     const TReportSink& sink);
// The report in `format`; for JSON with `unreadable` as above.
bool WriteReport(TReportFormat format, const TDirectorySizing& sizing, const std::vector<TSkipped>& unreadable,
                 const TReportSink& sink);

// The largest files of a run instead of its lines:
//   text: LargestFileLine for each;
//   tsv: the header "bytes\tmtime\tpath", then a record per file (the
//     mtime in seconds since the epoch, the path escaped as in the tsv
//     report);
//   json: the report's object with "files": [{"bytes": N, "mtime": N,
//     "path": P}, ...] (and "path_hex" where P is not UTF-8) in place of
//     "lines".
bool WriteLargestFiles(TReportFormat format, const TDirectorySizing& sizing, const std::vector<TListedFile>& files,
                       const std::vector<TSkipped>& unreadable, const TReportSink& sink);
// The type table of a run instead of its lines:
//   text: TypeTableLines;
//   tsv: the header "bytes\tfiles\ttype", a record per row, then the totals
//     as "BYTES\tFILES\t" (an empty type);
//   json: the report's object with "types": [{"type": T, "bytes": N,
//     "files": N}, ...] (and "type_hex" where T is not UTF-8) in place of
//     "lines".
// A row without a type is "(none)".
bool WriteTypeTable(TReportFormat format, const TDirectorySizing& sizing, const std::vector<TTypeRow>& rows,
                    const std::vector<TSkipped>& unreadable, const TReportSink& sink);

// The members of the JSON report's "options" for `sizing`, each with its
// value as compact JSON text, in key order.
std::vector<std::pair<std::string, std::string>> ReportOptions(const TDirectorySizing& sizing);

// Helpers the writers share with the comparison's: a path as a tsv field;
// `object[key]` set to `text` and, when that is not valid UTF-8,
// `object[key + "_hex"]` to its bytes in lowercase hexadecimal (the dump
// replaces what is ill-formed).
std::string TsvEscaped(std::string_view path);
void PutText(nlohmann::json& object, const std::string& key, std::string_view text);
// The names of the kinds in `type`, in the order readonly, hidden, system,
// volumeid, archive, normal, as a JSON array.
nlohmann::json TypeNames(TFileType type);

}  // namespace foldwise
