/*
 * Shows the stored runs of one directory as a chart and lists what grew between two of them.
 * ShowHistory fills points_, scales the axes and refills the boxes, then calls Choose. Changes of
 * the compared pair, whether from a box, a chart click or a new listing, go through Choose, which
 * clamps the pair, brings boxes and markers in line and has ShowGrowers load both runs and refill
 * the table. One index stands for the same run in points_, in both boxes and in the points of
 * bytes_, so these must be rebuilt together before Choose runs.
 */
#include "HistoryWindow.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QSignalBlocker>
#include <QTableWidgetItem>
#include <QValueAxis>

#include <algorithm>
#include <chrono>

#include "Compare.h"
#include "ResultLine.h"

namespace foldwise {

namespace {

// The role of a row's raw path, in its last cell.
constexpr int kPathRole = Qt::UserRole + 1;

// Takes the length along because a string_view need not end in a NUL. Bytes that are not UTF-8
// become replacement characters, so the result is for display; the table keeps the raw path apart
// under kPathRole.
QString FromBytes(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Milliseconds since the epoch, finer digits cut off. The chart's x values are in this unit, and
// PointAt turns them back into a time on that footing.
qint64 Msecs(THistoryTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A run's time for people: local time, to the second.
QString TimeText(THistoryTime time) {
  return QDateTime::fromMSecsSinceEpoch(Msecs(time)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString PointText(const THistoryPoint& point) {
  return TimeText(point.time) + (point.complete ? QString() : QStringLiteral(" (incomplete)"));
}

// The cell has no owner until setItem hands it to the table.
QTableWidgetItem* Number(const std::string& text) {
  auto* cell = new QTableWidgetItem(QString::fromStdString(text));
  cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return cell;
}

}  // namespace

THistoryWindow::THistoryWindow(QWidget* parent) : QDialog(parent) {
  // Creates the widgets that the rest of the constructor uses, so it comes first.
  setupUi(this);
  GrowersTable->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  GrowersTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  BuildChart();
  // Mouse presses on a graphics view arrive at its viewport, so the filter has to sit there and
  // not on Chart1.
  Chart1->viewport()->installEventFilter(this);
  connect(ButtonBox, &QDialogButtonBox::rejected, this, &QDialog::hide);
  connect(GrowersTable, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (const std::string path = RowPath(index.row()); !path.empty()) emit SizeIntoRequested(path);
  });
  // A box without a selection reports -1, which becomes 0 before the cast to an unsigned index.
  // The pair is then put in order: From at 5 and To at 2 compares run 2 with run 5, and Choose
  // sets the boxes to match.
  auto chosen = [this] {
    const auto from = static_cast<size_t>(std::max(0, FromBox->currentIndex()));
    const auto to = static_cast<size_t>(std::max(0, ToBox->currentIndex()));
    Choose({std::min(from, to), std::max(from, to)});
  };
  // This signal also fires when code changes the index, which is why FillChoiceBoxes and Choose
  // block it.
  connect(FromBox, &QComboBox::currentIndexChanged, this, chosen);
  connect(ToBox, &QComboBox::currentIndexChanged, this, chosen);
}

// Builds the series and axes once, as children of the chart; ShowHistory afterwards just swaps
// their points and ranges.
void THistoryWindow::BuildChart() {
  auto* chart = new QChart();
  chart->setObjectName(QStringLiteral("HistoryChart"));
  bytes_ = new QLineSeries(chart);
  bytes_->setName(QStringLiteral("Bytes"));
  bytes_->setPointsVisible(true);
  files_ = new QLineSeries(chart);
  files_->setName(QStringLiteral("Files"));
  files_->setPointsVisible(true);
  chosen_ = new QScatterSeries(chart);
  chosen_->setName(QStringLiteral("Compared runs"));
  chosen_->setMarkerSize(13);
  chart->addSeries(bytes_);
  chart->addSeries(files_);
  chart->addSeries(chosen_);
  time_axis_ = new QDateTimeAxis(chart);
  time_axis_->setTickCount(5);
  bytes_axis_ = new QValueAxis(chart);
  files_axis_ = new QValueAxis(chart);
  files_axis_->setLabelFormat(QStringLiteral("%.0f"));
  files_axis_->setTitleText(QStringLiteral("Files"));
  chart->addAxis(time_axis_, Qt::AlignBottom);
  chart->addAxis(bytes_axis_, Qt::AlignLeft);
  chart->addAxis(files_axis_, Qt::AlignRight);
  // A series can attach to an axis only when both are in the chart, hence after addSeries and
  // addAxis. The markers share the bytes axis because they are copies of points of bytes_; files
  // get an axis of their own, as their counts are on another scale.
  for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(bytes_), static_cast<QAbstractSeries*>(chosen_)}) {
    series->attachAxis(time_axis_);
    series->attachAxis(bytes_axis_);
  }
  files_->attachAxis(time_axis_);
  files_->attachAxis(files_axis_);
  chart->legend()->setAlignment(Qt::AlignBottom);
  // The view made a chart of its own, which it gives up rather than deletes.
  QChart* const unused = Chart1->chart();
  Chart1->setChart(chart);
  delete unused;
  Chart1->setRenderHint(QPainter::Antialiasing);
  FollowPalette();
}

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
void THistoryWindow::FollowPalette() {
  QChart* chart = Chart1->chart();
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const QChart::ChartTheme theme = dark ? QChart::ChartThemeDark : QChart::ChartThemeLight;
  // Setting a theme overwrites the styling of the series, so the ring's colour must come after it.
  // It is set even when the theme stays, as the text colour can change between two dark palettes.
  if (chart->theme() != theme) chart->setTheme(theme);
  // The theme sets the markers' colours; the compared runs stand out by a ring.
  chosen_->setBorderColor(palette().color(QPalette::WindowText));
}

void THistoryWindow::changeEvent(QEvent* event) {
  // bytes_ is null until BuildChart runs. A palette change arriving before that must not reach
  // FollowPalette, which uses chosen_.
  if (event->type() == QEvent::PaletteChange && bytes_ != nullptr) FollowPalette();
  QDialog::changeEvent(event);
}

void THistoryWindow::ShowHistory(const THistory& history, const THistoryKey& key) {
  THistoryListing listing;
  QString message;
  // On an error the listing stays empty, so everything below runs as for a directory without runs,
  // with the reason in the message label.
  try {
    listing = history.List(key);
  } catch (const EHistoryError& e) {
    message = QString::fromLocal8Bit(e.what());
  }
  points_ = HistoryPoints(listing);
  const QString directory = FromBytes(Escaped(key.directory, TEscapeForm::Line));
  setWindowTitle(QStringLiteral("History of %1").arg(directory));
  const QString folder = QFile::decodeName(QByteArray::fromStdString(history.KeyFolder(key)));
  // The last two texts go in by one call of arg, which replaces both places in a single pass; a
  // "%4" inside the directory's name is therefore not taken for the folder's place.
  DirectoryLabel->setText(
      points_.empty() ? QStringLiteral("No stored run of %1 with these counting options.").arg(directory)
                      : QStringLiteral("%1 stored %2 of %3 with these counting options, in %4")
                            .arg(points_.size())
                            .arg(points_.size() == 1 ? QStringLiteral("run") : QStringLiteral("runs"))
                            .arg(directory, folder));
  // A listing error leaves no room for this note. Of several skipped files the first is named:
  // with three, the text gives the count 3 and one name.
  if (message.isEmpty() && !listing.skipped.empty()) {
    message = QStringLiteral("%1 passed over: %2")
                  .arg(listing.skipped.size() == 1 ? QStringLiteral("1 file of the history")
                                                   : QStringLiteral("%1 files of the history").arg(listing.skipped.size()),
                       FromBytes(Escaped(listing.skipped.front(), TEscapeForm::Line)));
  }
  MessageLabel->setText(message);
  MessageLabel->setVisible(!message.isEmpty());

  // The points, bytes in the unit their largest count reads best in.
  int64_t most_bytes = 0, most_files = 0;
  for (const THistoryPoint& p : points_) {
    most_bytes = std::max(most_bytes, p.bytes);
    most_files = std::max(most_files, p.files);
  }
  // Largest unit first, so the first one that fits wins: 5,000,000 bytes are below a TiB and a GiB
  // but above 1,048,576, so the axis is in MiB and the point stands at about 4.77.
  static const std::pair<double, const char*> kUnits[] = {
      {1024.0 * 1024 * 1024 * 1024, "TiB"}, {1024.0 * 1024 * 1024, "GiB"}, {1024.0 * 1024, "MiB"}, {1024.0, "KiB"}};
  // Set back for each listing, since counts below 1024 match no unit and would otherwise keep the
  // previous one.
  bytes_unit_ = 1;
  QString unit = QStringLiteral("bytes");
  for (const auto& [size, name] : kUnits) {
    if (static_cast<double>(most_bytes) >= size) {
      bytes_unit_ = size;
      unit = QString::fromLatin1(name);
      break;
    }
  }
  // Plain bytes are whole numbers, as the files are.
  const bool plain = bytes_unit_ == 1;
  bytes_axis_->setTitleText(plain ? QStringLiteral("Bytes") : QStringLiteral("Bytes (%1)").arg(unit));
  bytes_axis_->setLabelFormat(plain ? QStringLiteral("%.0f") : QStringLiteral("%.4g"));
  QList<QPointF> bytes, files;
  for (const THistoryPoint& p : points_) {
    bytes << QPointF(static_cast<double>(Msecs(p.time)), static_cast<double>(p.bytes) / bytes_unit_);
    files << QPointF(static_cast<double>(Msecs(p.time)), static_cast<double>(p.files));
  }
  bytes_->replace(bytes);
  files_->replace(files);
  // Without runs both ends are the present moment, so the axis still gets a valid range.
  qint64 first = points_.empty() ? QDateTime::currentMSecsSinceEpoch() : Msecs(points_.front().time);
  qint64 last = points_.empty() ? first : Msecs(points_.back().time);
  // A margin of a twentieth of the span (half an hour for one run) keeps
  // the end points off the frame; the labels tell apart what the span does.
  const qint64 span = last - first;
  // Two runs a day apart have a span of 24 h and a margin of 72 min, so 26.4 h are shown and the
  // labels carry date and minutes. A single run has span 0 and shows one hour, labelled to the
  // second. Runs very close together still get a second on each side.
  const qint64 margin = span > 0 ? std::max<qint64>(span / 20, 1000) : 30 * 60 * 1000;
  const qint64 shown = span + 2 * margin;
  constexpr qint64 kHour = 60 * 60 * 1000;
  time_axis_->setFormat(shown <= 2 * kHour    ? QStringLiteral("HH:mm:ss")
                        : shown <= 48 * kHour ? QStringLiteral("MM-dd HH:mm")
                                              : QStringLiteral("yyyy-MM-dd"));
  time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(first - margin), QDateTime::fromMSecsSinceEpoch(last + margin));
  // A tenth of headroom keeps the highest point below the frame, and the lower limit keeps the
  // range from collapsing when all runs hold 0 bytes. applyNiceNumbers works from the current
  // range, so it follows setRange.
  bytes_axis_->setRange(0, std::max(plain ? 4.0 : 1.0, static_cast<double>(most_bytes) / bytes_unit_ * 1.1));
  bytes_axis_->applyNiceNumbers();
  // At least 0 to 4, so that the ticks of a few files fall on whole numbers.
  files_axis_->setRange(0, std::max(4.0, static_cast<double>(most_files) * 1.1));
  files_axis_->applyNiceNumbers();
  Chart1->setAccessibleDescription(
      points_.empty() ? QStringLiteral("No stored runs")
                      : QStringLiteral("%1 runs from %2 to %3")
                            .arg(points_.size())
                            .arg(TimeText(points_.front().time), TimeText(points_.back().time)));

  // The boxes and bytes_ must hold the new runs by now, because Choose sets indexes in the former
  // and reads points from the latter.
  FillChoiceBoxes();
  choice_ = TPointChoice{};
  Choose(FirstAndLast(points_.size()));
}

void THistoryWindow::FillChoiceBoxes() {
  // Clearing a box and adding its first entry both change the current index, which would run
  // Choose while the boxes are half filled.
  const QSignalBlocker quietFrom(FromBox);
  const QSignalBlocker quietTo(ToBox);
  FromBox->clear();
  ToBox->clear();
  for (const THistoryPoint& p : points_) {
    FromBox->addItem(PointText(p));
    ToBox->addItem(PointText(p));
  }
  FromBox->setEnabled(points_.size() > 1);
  ToBox->setEnabled(points_.size() > 1);
}

// Makes from <= to < points_.size() hold for whatever pair comes in. With five runs {2, 9} becomes
// {2, 4} and {7, 9} becomes {4, 4}. The empty case is split off first, as size() - 1 would wrap
// round to a huge index.
void THistoryWindow::Choose(TPointChoice choice) {
  if (points_.empty()) {
    choice = {};
  } else {
    choice.to = std::min(choice.to, points_.size() - 1);
    choice.from = std::min(choice.from, choice.to);
  }
  choice_ = choice;
  {
    // Without the blockers, setting an index would call Choose again through the box's signal.
    const QSignalBlocker quietFrom(FromBox);
    const QSignalBlocker quietTo(ToBox);
    FromBox->setCurrentIndex(points_.empty() ? -1 : static_cast<int>(choice_.from));
    ToBox->setCurrentIndex(points_.empty() ? -1 : static_cast<int>(choice_.to));
  }
  QList<QPointF> marked;
  if (!points_.empty()) {
    // These points are already scaled to the axis unit. When both indexes are equal, the same
    // point is marked twice.
    for (const size_t at : {choice_.from, choice_.to}) marked << bytes_->at(static_cast<qsizetype>(at));
  }
  chosen_->replace(marked);
  ShowGrowers();
}

// The qualified name picks the free function that works out the new pair; a bare PickPoint would
// find this method.
void THistoryWindow::PickPoint(size_t point) { Choose(foldwise::PickPoint(points_, choice_, point)); }

std::optional<size_t> THistoryWindow::PointAt(QPoint at) const {
  if (points_.empty()) return std::nullopt;
  QChart* chart = Chart1->chart();
  // Goes from viewport to scene to chart coordinates, because plotArea is given in the chart's
  // own.
  const QPointF inChart = chart->mapFromScene(Chart1->mapToScene(at));
  if (!chart->plotArea().contains(inChart)) return std::nullopt;
  // Only the x value counts, so a click at any height of the plot picks the run nearest in time.
  const auto msecs = static_cast<int64_t>(chart->mapToValue(inChart, bytes_).x());
  return NearestPoint(points_, THistoryTime(std::chrono::milliseconds(msecs)));
}

// The press is just looked at and then passed to the base filter, not swallowed here.
bool THistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Chart1->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton) {
      if (const std::optional<size_t> point = PointAt(press->position().toPoint())) PickPoint(*point);
    }
  }
  return QDialog::eventFilter(watched, event);
}

void THistoryWindow::ShowGrowers() {
  // Emptied before anything is loaded, so that a failure leaves an empty table under its reason
  // and no rows of the previous pair.
  growers_.clear();
  GrowersTable->clearContents();
  GrowersTable->setRowCount(0);
  QString text;
  if (points_.empty()) {
    text = QStringLiteral("Options > Keep History stores each finished, complete sizing; dirsize --history does "
                          "the same from the command line.");
  } else if (points_.size() == 1) {
    text = QStringLiteral("One stored run: what grew shows once a second run is stored.");
  } else {
    const THistoryPoint& from = points_[choice_.from];
    const THistoryPoint& to = points_[choice_.to];
    try {
      const TSizingReport before = THistory::LoadRun({from.file, from.time, from.bytes, from.files, from.complete});
      const TSizingReport now = THistory::LoadRun({to.file, to.time, to.bytes, to.files, to.complete});
      // Reached only when both runs have loaded; an exception from either skips it and its message
      // becomes the label's text.
      growers_ = TopGrowers(before, now);
      text = QStringLiteral("Grew most from %1 to %2 (%3 bytes in all):")
                 .arg(TimeText(from.time), TimeText(to.time),
                      QString::fromStdString(FormatChange(now.totalBytes - before.totalBytes, 0)));
      if (growers_.empty()) text = QStringLiteral("No directory grew from %1 to %2.").arg(TimeText(from.time), TimeText(to.time));
    } catch (const std::exception& e) {
      text = QString::fromLocal8Bit(e.what());
    }
  }
  GrowersLabel->setText(text);
  GrowersTable->setRowCount(static_cast<int>(growers_.size()));
  for (int row = 0; row < static_cast<int>(growers_.size()); ++row) {
    const TGrowth& g = growers_[static_cast<size_t>(row)];
    GrowersTable->setItem(row, 0, Number(FormatChange(g.Bytes(), 0)));
    GrowersTable->setItem(row, 1, Number(FormatChange(g.Files(), 0)));
    GrowersTable->setItem(row, 2, Number(g.added ? std::string("new") : FormatCount(g.oldBytes, 0)));
    GrowersTable->setItem(row, 3, Number(FormatCount(g.newBytes, 0)));
    auto* path = new QTableWidgetItem(FromBytes(Escaped(g.path, TEscapeForm::Line)));
    // The shown text is escaped and may differ from the path, so the raw bytes go along for
    // RowPath and SizeIntoRequested.
    path->setData(kPathRole, QByteArray(g.path.data(), static_cast<qsizetype>(g.path.size())));
    GrowersTable->setItem(row, 4, path);
  }
  // Column 4 is left out because it stretches over the remaining width.
  for (int column = 0; column < 4; ++column) GrowersTable->resizeColumnToContents(column);
}

// A row outside the table has no item and gives an empty path, on which the activation handler
// emits nothing.
std::string THistoryWindow::RowPath(int row) const {
  const QTableWidgetItem* item = GrowersTable->item(row, 4);
  return item == nullptr ? std::string() : item->data(kPathRole).toByteArray().toStdString();
}

}  // namespace foldwise
