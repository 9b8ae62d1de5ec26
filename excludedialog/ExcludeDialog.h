#pragma once
// TExcludeDialog: Options > Exclude..., the directories the window's runs
// leave out. A list of patterns, one a line (as dirsize's --exclude, blank
// lines and lines beginning with "#" passed over), and whether directories
// holding a cache tag are left out. OK takes only patterns that name a
// directory, saying why of the first that does not.

#include <QDialog>

#include <string>
#include <vector>

#include "ui_ExcludeDialog.h"

namespace foldwise {

// The patterns of the dialog's text, one a line; false with the reason in
// `why` for the first bad one.
bool ExcludePatternsOf(const QString& text, std::vector<std::string>& patterns, std::string& why);

class TExcludeDialog : public QDialog, public Ui::TExcludeDialog {
  Q_OBJECT
 public:
  TExcludeDialog(QWidget* parent, const std::vector<std::string>& patterns, bool caches);

  // What OK took.
  const std::vector<std::string>& Patterns() const { return patterns_; }
  bool Caches() const { return CachesCheck->isChecked(); }

  void accept() override;

 private:
  std::vector<std::string> patterns_;
};

}  // namespace foldwise
