#pragma once
// What Options > Remember Settings keeps from one start of the window to
// the next: one INI file, foldwise/foldwise.conf in the user's
// configuration directory ($XDG_CONFIG_HOME, else ~/.config). The file
// exists only while the option is checked; without it nothing is read or
// written and the window starts as built.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

#include "CountOptions.h"
#include "DirectorySizing.h"

namespace foldwise {

struct TWindowSettings {
  std::string directory;  // Dir1's directory, as bytes
  QString fileSpecs;
  QString levels;         // Levels to Show as typed
  TSortField sortField = sfDirSize;
  bool ascending = true;
  TCountOptions options;
  // The age filter's texts as typed (its cut-offs follow from them at each
  // run); empty: no bound.
  QString olderThan;
  QString newerThan;
  // The view choices: View > Tree rather than Lines, and View > Map.
  bool tree = false;
  bool map = false;
  // The tree view's own sort: its column and Qt::SortOrder.
  int treeSortColumn = 1;
  int treeSortOrder = 1;
  // QSplitter::saveState of the results area and QWidget::saveGeometry of
  // the window.
  QByteArray splitter;
  QByteArray geometry;
};

// The file's path (it need not exist).
QString WindowSettingsFile();
// The stored settings; none when there is no file. A value missing from
// the file, or one that cannot be read, keeps its default.
std::optional<TWindowSettings> ReadWindowSettings();
// Writes `settings` over the file, making its folder; false when it
// could not be written.
bool WriteWindowSettings(const TWindowSettings& settings);
// Removes the file, and its folder when nothing else is in it.
void ForgetWindowSettings();

// Options > Keep History is remembered apart from the other settings, as
// the history itself is: while it is checked, the file keep-history
// stands beside the history's folder ($XDG_STATE_HOME/foldwise, else
// ~/.local/state/foldwise); without the file it is off at start.
QString KeepHistoryFile();
bool KeepHistoryRemembered();
// Writes the file (making its folders, readable by their owner only) or
// removes it; false when it could not be written or removed.
bool RememberKeepHistory(bool on);

}  // namespace foldwise
