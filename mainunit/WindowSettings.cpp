/*
 * Stores the window's settings in an INI file, and the choice to keep the history as a marker file
 * whose presence alone is the answer. Reading and writing use the same keys and the same table of
 * sort names, so a change to one side has to be made on the other. A write starts from an emptied
 * store, which lets some keys be left out when unset. The history's folders are made with
 * owner-only access, while the settings' folder is made the ordinary way.
 */
#include "WindowSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include "Exclusion.h"

#include <sys/stat.h>

#include <cerrno>

#include "History.h"

namespace foldwise {

namespace {

// Indexed by the value of TSortField, both when reading and when writing. The order must follow
// that enum, or stored settings would come back as another sort.
constexpr const char* kSortNames[] = {"size", "files", "name"};

// Makes `path` and its missing parents, each readable by its owner only,
// as the history makes its own.
bool MakeOwnFolders(const QByteArray& path) {
  // A folder that exists already counts as made and keeps the mode it has.
  if (mkdir(path.constData(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  // ENOENT means that a parent is missing, so the parents are made first. For "/a/b/c" with only
  // "/a" there, the call for c fails, the nested one makes b, and the mkdir below then makes c.
  const qsizetype slash = path.lastIndexOf('/');
  if (slash <= 0 || !MakeOwnFolders(path.left(slash))) return false;
  return mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

QString WindowSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/foldwise/foldwise.conf");
}

std::optional<TWindowSettings> ReadWindowSettings() {
  const QString path = WindowSettingsFile();
  // QSettings on a missing file would still be a store to write to later.
  if (!QFileInfo(path).isFile()) return std::nullopt;
  QSettings file(path, QSettings::IniFormat);
  TWindowSettings s;
  // Kept as bytes rather than text, since a directory's name need not be valid UTF-8.
  s.directory = file.value("sizing/directory").toByteArray().toStdString();
  // This default and the one for levels are given here because the struct leaves both texts empty.
  s.fileSpecs = file.value("sizing/fileSpecs", QStringLiteral("*.*")).toString();
  s.levels = file.value("sizing/levels", QStringLiteral("1")).toString();
  const QString sort = file.value("sizing/sort").toString();
  // A missing or unknown name matches nothing and leaves the struct's default sort.
  for (int i = 0; i < 3; ++i) {
    if (sort == QLatin1String(kSortNames[i])) s.sortField = static_cast<TSortField>(i);
  }
  s.ascending = file.value("sizing/ascending", true).toBool();
  s.options.hiddenDirs = file.value("options/hiddenDirectories", false).toBool();
  s.options.diskUsage = file.value("options/diskUsage", false).toBool();
  s.options.linksOnce = file.value("options/hardLinksOnce", false).toBool();
  s.options.oneFileSystem = file.value("options/oneFileSystem", false).toBool();
  s.olderThan = file.value("options/olderThan").toString();
  s.newerThan = file.value("options/newerThan").toString();
  // Patterns it cannot take (a file edited by hand) leave none.
  for (const QString& pattern : file.value("options/exclude").toStringList()) {
    const QByteArray bytes = pattern.toUtf8();
    s.options.exclude.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  for (const std::string& pattern : s.options.exclude) {
    // One bad pattern drops the whole list, not just itself. The break below is needed, since
    // clear() ends the validity of the loop's iterators.
    if (!ExcludePatternError(pattern).empty()) s.options.exclude.clear();
    if (s.options.exclude.empty()) break;
  }
  s.options.excludeCaches = file.value("options/excludeCaches", false).toBool();
  s.tree = file.value("view/shown").toString() == QLatin1String("tree");
  s.map = file.value("view/map", false).toBool();
  s.treeSortColumn = file.value("view/treeSortColumn", s.treeSortColumn).toInt();
  s.treeSortOrder = file.value("view/treeSortOrder", s.treeSortOrder).toInt();
  s.splitter = file.value("window/splitter").toByteArray();
  s.geometry = file.value("window/geometry").toByteArray();
  return s;
}

bool WriteWindowSettings(const TWindowSettings& s) {
  const QString path = WindowSettingsFile();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSettings file(path, QSettings::IniFormat);
  // Removes every old key first. Without this, an exclusion list that is now empty would leave the
  // previous one in the file, as its key is written only when set.
  file.clear();
  file.setValue("sizing/directory", QByteArray::fromStdString(s.directory));
  file.setValue("sizing/fileSpecs", s.fileSpecs);
  file.setValue("sizing/levels", s.levels);
  file.setValue("sizing/sort", QLatin1String(kSortNames[s.sortField]));
  file.setValue("sizing/ascending", s.ascending);
  file.setValue("options/hiddenDirectories", s.options.hiddenDirs);
  file.setValue("options/diskUsage", s.options.diskUsage);
  file.setValue("options/hardLinksOnce", s.options.linksOnce);
  file.setValue("options/oneFileSystem", s.options.oneFileSystem);
  file.setValue("options/olderThan", s.olderThan);
  file.setValue("options/newerThan", s.newerThan);
  QStringList exclude;
  for (const std::string& pattern : s.options.exclude)
    exclude << QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
  // Only when set, so that a file without them reads as it always did.
  if (!exclude.isEmpty()) file.setValue("options/exclude", exclude);
  if (s.options.excludeCaches) file.setValue("options/excludeCaches", true);
  file.setValue("view/shown", s.tree ? QStringLiteral("tree") : QStringLiteral("lines"));
  file.setValue("view/map", s.map);
  file.setValue("view/treeSortColumn", s.treeSortColumn);
  file.setValue("view/treeSortOrder", s.treeSortOrder);
  file.setValue("window/splitter", s.splitter);
  file.setValue("window/geometry", s.geometry);
  // Forces the write now, so that status() can report its failure to the caller; otherwise it
  // could happen after this function has answered.
  file.sync();
  return file.status() == QSettings::NoError;
}

void ForgetWindowSettings() {
  const QString path = WindowSettingsFile();
  QFile::remove(path);
  // rmdir removes only an empty folder: anything else the user put there stays.
  QDir().rmdir(QFileInfo(path).absolutePath());
}

// The marker goes into the folder that contains the history's folder: a history in
// "/x/foldwise/history" gives "/x/foldwise/keep-history".
QString KeepHistoryFile() {
  const QString history = QFile::decodeName(QByteArray::fromStdString(DefaultHistoryFolder()));
  return QFileInfo(history).absolutePath() + QStringLiteral("/keep-history");
}

// Only the file's presence counts; its text is never read.
bool KeepHistoryRemembered() { return QFileInfo(KeepHistoryFile()).isFile(); }

bool RememberKeepHistory(bool on) {
  const QString path = KeepHistoryFile();
  // Turning the choice off when there is no file is a success, not an error.
  if (!on) return !QFileInfo::exists(path) || QFile::remove(path);
  if (!MakeOwnFolders(QFile::encodeName(QFileInfo(path).absolutePath()))) return false;
  // Written to a temporary file that replaces the real one at commit(). A failed write makes
  // commit() return false, which is why the result of write() needs no test.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("Options > Keep History is checked while this file exists.\n");
  return file.commit();
}

}  // namespace foldwise
