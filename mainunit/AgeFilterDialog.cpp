/*
 * Lets the user edit two age limits and refuses texts that make no usable filter. OK leads to
 * accept, which has AgeCutoffs parse both texts against the present time; on failure the reason
 * appears in ErrorLabel and the dialog stays open. The cut-offs found there are dropped, and the
 * texts remain in the public edit boxes.
 */
#include "AgeFilterDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <ctime>
#include <tuple>

#include "FileAge.h"

namespace foldwise {

bool AgeCutoffs(const std::string& older, const std::string& newer, int64_t now, TAgeCutoffs& cutoffs,
                std::string& why) {
  // Collected in a local, so cutoffs stays untouched when either text or the pair is refused.
  TAgeCutoffs result;
  for (auto [text, label, cutoff] : {std::tuple{&older, "Older than", &result.olderThan},
                                     std::tuple{&newer, "Newer than", &result.newerThan}}) {
    // An empty text leaves its cut-off unset, which means no limit on that side.
    if (text->empty()) continue;
    int64_t point = 0;
    std::string reason;
    if (!ParseAgePoint(*text, now, point, reason)) {
      why = std::string(label) + ": '" + *text + "' " + reason;
      return false;
    }
    *cutoff = point;
  }
  // Both are points in time, so the smaller age is the later one: older than 12h with newer than
  // 30d passes, the reverse is refused, and so are two equal points.
  if (result.olderThan && result.newerThan && *result.newerThan >= *result.olderThan) {
    why = "Newer than '" + newer + "' is not before Older than '" + older + "': no file could count";
    return false;
  }
  cutoffs = result;
  return true;
}

TAgeFilterDialog::TAgeFilterDialog(QWidget* parent, const QString& older, const QString& newer)
    : QDialog(parent) {
  setObjectName(QStringLiteral("AgeFilterDialog"));
  setWindowTitle(QStringLiteral("Only Files Modified"));
  OlderEdit = new QLineEdit(older, this);
  NewerEdit = new QLineEdit(newer, this);
  for (QLineEdit* edit : {OlderEdit, NewerEdit}) edit->setClearButtonEnabled(true);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Older than:"), OlderEdit);
  form->addRow(QStringLiteral("&Newer than:"), NewerEdit);
  auto* hint = new QLabel(
      QStringLiteral("An age before the start of each sizing (30d, 12h, 2w, 1y) or a date (2026-12-31, "
                     "2026-12-31T18:00:00); empty for no limit."),
      this);
  hint->setWordWrap(true);
  ErrorLabel = new QLabel(this);
  ErrorLabel->setWordWrap(true);
  ErrorLabel->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept is virtual, so this connection reaches the override below.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(hint);
  layout->addWidget(ErrorLabel);
  layout->addWidget(buttons);
}

void TAgeFilterDialog::accept() {
  TAgeCutoffs cutoffs;
  std::string why;
  if (!AgeCutoffs(OlderEdit->text().trimmed().toStdString(), NewerEdit->text().trimmed().toStdString(),
                  static_cast<int64_t>(std::time(nullptr)), cutoffs, why)) {
    ErrorLabel->setText(QString::fromStdString(why));
    ErrorLabel->show();
    return;
  }
  QDialog::accept();
}

}  // namespace foldwise
