/*
 * Turns the dialog's text into a list of exclusion patterns and back, and keeps the dialog open
 * while a line is bad. The parser works apart from the dialog, which calls it when OK is pressed.
 */
#include "ExcludeDialog.h"

#include <QPushButton>

#include "Exclusion.h"

namespace foldwise {

bool ExcludePatternsOf(const QString& text, std::vector<std::string>& patterns, std::string& why) {
  // Patterns gather here first, so a bad line leaves the caller's list as it was.
  std::vector<std::string> found;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QByteArray bytes = line.toUtf8();
    const std::string pattern(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (const std::string error = ExcludePatternError(pattern); !error.empty()) {
      why = "Line " + std::to_string(i + 1) + ": '" + pattern + "' " + error;
      return false;
    }
    found.push_back(pattern);
  }
  patterns = std::move(found);
  return true;
}

TExcludeDialog::TExcludeDialog(QWidget* parent, const std::vector<std::string>& patterns, bool caches)
    : QDialog(parent), patterns_(patterns) {
  setupUi(this);
  QStringList lines;
  for (const std::string& pattern : patterns) lines << QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
  PatternsEdit->setPlainText(lines.join(QLatin1Char('\n')));
  CachesCheck->setChecked(caches);
  ErrorLabel->hide();
  // accept is virtual, so OK reaches the override below.
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TExcludeDialog::accept() {
  std::string why;
  if (!ExcludePatternsOf(PatternsEdit->toPlainText(), patterns_, why)) {
    ErrorLabel->setText(QString::fromStdString(why));
    ErrorLabel->show();
    PatternsEdit->setFocus(Qt::OtherFocusReason);
    // Returning without the base class's accept leaves the dialog open with the text intact.
    return;
  }
  QDialog::accept();
}

}  // namespace foldwise
