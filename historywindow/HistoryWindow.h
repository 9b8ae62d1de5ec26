#pragma once
// THistoryWindow: View > History..., a window beside the main one with the
// stored runs of one directory and way of counting (sizing/History.h): a
// chart of their total bytes and files over time, and below it the ten
// directories that grew most between two of them, the first and the last
// at start. A click on the chart, or the From and To boxes, picks another
// run (the chosen run nearer to it moves there); a double click (or Enter)
// on a directory asks for it to be sized.

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "HistoryChart.h"
#include "ui_HistoryWindow.h"

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace foldwise {

class THistoryWindow : public QDialog, public Ui::THistoryWindow {
  Q_OBJECT
 public:
  explicit THistoryWindow(QWidget* parent = nullptr);

  // Lists the history of `key` in `history` again and shows it, the first
  // and last runs chosen. A history that cannot be read shows why.
  void ShowHistory(const THistory& history, const THistoryKey& key);

  const std::vector<THistoryPoint>& Points() const { return points_; }
  TPointChoice Choice() const { return choice_; }
  const std::vector<TGrowth>& Growers() const { return growers_; }
  // Compares the runs of `choice` (indexes into Points()).
  void Choose(TPointChoice choice);
  // What a click on the run `point` of the chart does.
  void PickPoint(size_t point);
  // The run whose time is nearest to where the chart shows `at` (in the
  // chart view's viewport), when that is inside its plot area.
  std::optional<size_t> PointAt(QPoint at) const;
  // The raw path of the growers' row `row`; empty for none.
  std::string RowPath(int row) const;

 signals:
  // A directory of the table was activated: its path, as the runs give it.
  void SizeIntoRequested(const std::string& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildChart();
  void FillChoiceBoxes();
  void ShowGrowers();
  // The chart's colours for the window's palette: dark on a dark one.
  void FollowPalette();

  std::vector<THistoryPoint> points_;
  TPointChoice choice_;
  std::vector<TGrowth> growers_;
  QLineSeries* bytes_ = nullptr;
  QLineSeries* files_ = nullptr;
  QScatterSeries* chosen_ = nullptr;
  QDateTimeAxis* time_axis_ = nullptr;
  QValueAxis* bytes_axis_ = nullptr;
  QValueAxis* files_axis_ = nullptr;
  double bytes_unit_ = 1;  // the bytes of one unit of the bytes axis
};

}  // namespace foldwise
