/*
 * Builds the dialog once, then runs it modally as often as it is asked for. Construction loads the
 * form, fixes its size and puts the version into its texts. Each run ends in done(), whose number
 * comes back out of exec() through ShowModal().
 */
#include "Aboutme.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "FormLoader.h"

#ifndef FOLDWISE_VERSION
#error "FOLDWISE_VERSION must give the program's version"
#endif

namespace foldwise {

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  LoadForm(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // Freezes the size the form has by now, so whatever sizes the window must come before it.
  setFixedSize(size());
  setWindowModality(Qt::ApplicationModal);

  ProgramIcon->load(ProgramIcon->property("picture").toString());
  const QString version = QStringLiteral(FOLDWISE_VERSION);
  Version->setText(QStringLiteral("Version %1").arg(version));
  RichEdit1->setPlainText(RichEdit1->toPlainText().arg(version));
  // The remark wraps within its width and takes the height of its text.
  Comments->resize(Comments->width(), Comments->heightForWidth(Comments->width()));

  connect(OKButton, &QPushButton::clicked, this, [this] { done(OKButton->property("modalResult").toInt()); });
  RichEdit1->installEventFilter(this);
}

int TAboutBox::ShowModal() {
  // Override cursors stack: without the matching restore after exec(), the arrow would stay for
  // the whole program.
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  if (!shown_) {
    shown_ = true;
    CentreOnScreen(this);
  }
  const int result = exec();
  QGuiApplication::restoreOverrideCursor();
  return result;
}

// QDialog's own reject() would end exec() with 0, which is neither mrOk (1) nor mrCancel (2).
void TAboutBox::reject() { done(mrCancel); }

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  // The text area keeps Enter for itself, so it never reaches OK.
  if (watched == RichEdit1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  // The box has no cancel button: Escape closes nothing.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace foldwise
