#pragma once
// TAgeFilterDialog: Options > Only Files Modified..., the age filter of the
// window's runs. Two boxes, older than and newer than, each an age before
// now (30d, 12h, 2w, 1y) or a date; empty for no bound. OK takes only
// texts that name a point in time and, with both, a window that holds one.

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace foldwise {

// The cut-offs of the texts `older` and `newer` at `now` (an empty text:
// none); false with the reason in `why` for a text that names no point,
// or a newer bound not before the older one.
struct TAgeCutoffs {
  std::optional<int64_t> olderThan;
  std::optional<int64_t> newerThan;
};
bool AgeCutoffs(const std::string& older, const std::string& newer, int64_t now, TAgeCutoffs& cutoffs,
                std::string& why);

class TAgeFilterDialog : public QDialog {
  Q_OBJECT
 public:
  TAgeFilterDialog(QWidget* parent, const QString& older, const QString& newer);

  QLineEdit* OlderEdit;
  QLineEdit* NewerEdit;
  // Why OK was refused; empty until then.
  QLabel* ErrorLabel;

  void accept() override;
};

}  // namespace foldwise
