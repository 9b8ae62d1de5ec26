// The About box: its layout, how it closes, and that the one box is reused
// where it was left, with the focus and the cursor as they were.
#include <QCursor>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTest>

#include <memory>

#include "Aboutme.h"
#include "Application.h"
#include "GuiSupport.h"

using namespace foldwise;
using foldwise::test::WhenShown;

namespace {

// Runs ShowModal and, once the box is up, `act` on it; gives the result.
int ShowAndDo(std::function<void(TAboutBox*)> act) {
  // The focus arrives with the window's activation, which comes after the
  // showing and late on a busy machine: wait for it (for twenty seconds at
  // the most, after which a test of the focus fails instead of hanging).
  auto shown = std::make_shared<QElapsedTimer>();
  WhenShown(
      [shown]() -> QWidget* {
        if (QApplication::activeModalWidget() != AboutBox) return nullptr;
        if (!shown->isValid()) shown->start();
        const QWidget* focus = QApplication::focusWidget();
        const bool focused = focus != nullptr && (focus == AboutBox || AboutBox->isAncestorOf(focus));
        return focused || shown->elapsed() > 20000 ? AboutBox : nullptr;
      },
      [act](QWidget*) { act(AboutBox); }, 30000);
  return AboutBox->ShowModal();
}

// Sends the key to the control that has the focus in the box.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : AboutBox;
  QTest::keyClick(target, key, modifiers);
}

}  // namespace

class TestAboutBox : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    Application->CreateForm(AboutBox);
    QVERIFY(!AboutBox->isVisible());
  }

  void layout() {
    QCOMPARE(AboutBox->objectName(), QString("AboutBox"));
    QCOMPARE(AboutBox->windowTitle(), QString("About"));
    QCOMPARE(AboutBox->size(), QSize(419, 304));
    QCOMPARE(AboutBox->minimumSize(), AboutBox->maximumSize());
    const Qt::WindowFlags flags = AboutBox->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint) && !(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    QCOMPARE(AboutBox->font().pixelSize(), 11);
    QCOMPARE(AboutBox->font().family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());

    QCOMPARE(AboutBox->Panel1->geometry(), QRect(8, 8, 409, 265));
    QCOMPARE(AboutBox->Panel1->frameShape(), QFrame::Box);  // lowered outside, raised inside
    QCOMPARE(AboutBox->Panel1->frameShadow(), QFrame::Sunken);
    QCOMPARE(AboutBox->ProgramIcon->parentWidget(), AboutBox->Panel1);
    QCOMPARE(AboutBox->ProgramIcon->geometry(), QRect(8, 8, 73, 73));
    QVERIFY(AboutBox->ProgramIcon->renderer()->isValid());
    const QSize drawing = AboutBox->ProgramIcon->renderer()->defaultSize();
    QVERIFY(drawing.height() > drawing.width());  // an upright hourglass, stretched to the square

    QCOMPARE(AboutBox->ProductName->text(), QString("Foldwise"));
    QCOMPARE(AboutBox->ProductName->pos(), QPoint(88, 8));
    QCOMPARE(AboutBox->ProductName->font().pixelSize(), 24);
    QVERIFY(AboutBox->ProductName->font().bold());
    QCOMPARE(AboutBox->Version->text(), QString("Version 1.20"));
    QCOMPARE(AboutBox->Version->pos(), QPoint(88, 32));
    QCOMPARE(AboutBox->Version->font().pixelSize(), 13);
    QCOMPARE(AboutBox->Comments->pos(), QPoint(88, 56));
    QCOMPARE(AboutBox->Comments->width(), 177);
    QVERIFY(AboutBox->Comments->wordWrap());
    QCOMPARE(AboutBox->Comments->font().pixelSize(), 16);
    QVERIFY(AboutBox->Comments->font().bold());
    QVERIFY(!AboutBox->Comments->text().isEmpty());
    // One line of remark, above the text area.
    QVERIFY(AboutBox->Comments->height() < 2 * QFontMetrics(AboutBox->Comments->font()).height());

    QPlainTextEdit* text = AboutBox->RichEdit1;
    QCOMPARE(text->geometry(), QRect(8, 96, 393, 161));
    QVERIFY(text->isReadOnly());
    QVERIFY(text->tabChangesFocus());
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(text->toPlainText().contains("version 1.20"));
    QVERIFY(!text->toPlainText().contains("%1"));

    QCOMPARE(AboutBox->OKButton->geometry(), QRect(159, 276, 75, 25));
    QCOMPARE(AboutBox->OKButton->text(), QString("OK"));
    QVERIFY(AboutBox->OKButton->isDefault());
  }

  // The first showing: centred, focus in the text; Escape and Enter there
  // leave it open; Tab reaches OK and Enter on it closes with OK.
  void firstShowingAndKeys() {
    QRect frame;
    QWidget* firstFocus = nullptr;
    bool openAfterEscape = false;
    bool openAfterEnter = false;
    const int result = ShowAndDo([&](TAboutBox* box) {
      frame = box->frameGeometry();
      firstFocus = QApplication::focusWidget();
      Press(Qt::Key_Escape);
      openAfterEscape = box->isVisible();
      Press(Qt::Key_Return);
      Press(Qt::Key_Enter, Qt::KeypadModifier);
      openAfterEnter = box->isVisible();
      Press(Qt::Key_Tab);
      Press(Qt::Key_Return);
    });
    QCOMPARE(result, mrOk);
    QVERIFY(!AboutBox->isVisible());
    QCOMPARE(firstFocus, static_cast<QWidget*>(AboutBox->RichEdit1));
    QVERIFY(openAfterEscape);
    QVERIFY(openAfterEnter);
    const QRect screen = AboutBox->screen()->geometry();
    QCOMPARE(frame.left(), (screen.width() - frame.width()) / 2);
    QCOMPARE(frame.top(), (screen.height() - frame.height()) / 2);
  }

  void closingResults_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK clicked") << "click" << mrOk;
    QTest::newRow("Space on OK") << "space" << mrOk;
    QTest::newRow("close box") << "close" << mrCancel;
  }

  void closingResults() {
    QFETCH(QString, how);
    QFETCH(int, result);
    const int got = ShowAndDo([how](TAboutBox* box) {
      if (how == "click") {
        QTest::mouseClick(box->OKButton, Qt::LeftButton);
      } else if (how == "space") {
        box->OKButton->setFocus();
        QTest::keyClick(box->OKButton, Qt::Key_Space);
      } else {
        box->close();  // what the close box, Alt+F4 and the window menu's Close send
      }
    });
    QCOMPARE(got, result);
    QVERIFY(!AboutBox->isVisible());
    QVERIFY(Application != nullptr);
  }

  // The same box again: where it was left, focus where it was (OK after
  // the last close, so Enter closes at once).
  void reuseKeepsPlaceAndFocus() {
    TAboutBox* const first = AboutBox;
    ShowAndDo([](TAboutBox* box) {
      box->move(box->pos() + QPoint(37, 23));
      box->OKButton->setFocus();
      QTest::keyClick(box->OKButton, Qt::Key_Return);
    });
    const QPoint left = AboutBox->pos();
    QPoint shownAt;
    QWidget* focus = nullptr;
    const int result = ShowAndDo([&](TAboutBox* box) {
      shownAt = box->pos();
      focus = QApplication::focusWidget();
      Press(Qt::Key_Return);
    });
    QCOMPARE(AboutBox, first);
    QCOMPARE(shownAt, left);
    QCOMPARE(focus, static_cast<QWidget*>(AboutBox->OKButton));
    QCOMPARE(result, mrOk);
  }

  // The arrow while the box is open, the previous cursor after.
  void cursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Qt::CursorShape during = Qt::BlankCursor;
    ShowAndDo([&during](TAboutBox* box) {
      during = QGuiApplication::overrideCursor()->shape();
      box->done(mrOk);
    });
    QCOMPARE(during, Qt::ArrowCursor);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QGuiApplication::restoreOverrideCursor();
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestAboutBox test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_aboutbox.moc"
