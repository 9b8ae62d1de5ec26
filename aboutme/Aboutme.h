#pragma once
// TAboutBox: the modal box that names the product and its version.
//
// Created once, hidden; ShowModal() shows the same window every time,
// centred the first time and where it was left after, with the focus on
// the control that last had it, and gives how it was closed: mrOk from
// the OK button, mrCancel from the close box (or Alt+F4, or the window
// menu's Close). Escape does nothing, and Enter in the text does nothing.

#include <QDialog>

#include "ui_Aboutme.h"

namespace foldwise {

inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

class TAboutBox : public QDialog, public Ui::TAboutBox {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // Shows the box modally, with the arrow cursor while it is open.
  int ShowModal();

  // Closing without OK, by whatever means, is a cancel.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool shown_ = false;
};

// The one About box, set by start-up before its construction runs.
extern TAboutBox* AboutBox;

}  // namespace foldwise
