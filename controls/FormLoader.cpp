/*
 * Finishes a window after its form file has been built: LoadForm runs passes that each search the
 * widget tree and adjust the widgets concerned. The passes keep no state of their own, but the
 * radio-button pass leaves signal connections behind that go on working. CentreOnScreen stands
 * apart and is called separately.
 */
#include "FormLoader.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "Glyphs.h"

namespace foldwise {

void LoadForm(QWidget* form) {
  ApplyDesignFonts(form);
  // Must follow the fonts, since a label's size hint is measured in its current font.
  AutoSizeLabels(form);
  LoadGlyphs(form);
  UseCheckedRadioAsTabStop(form);
}

void ApplyDesignFonts(QWidget* form) {
  const QString interfaceFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  QList<QWidget*> widgets{form};
  widgets += form->findChildren<QWidget*>();  // parents come before their children
  for (QWidget* w : widgets) {
    // A widget without a font of its own inherits its parent's, so setting one here would cut it
    // off from later changes to the parent.
    if (!w->testAttribute(Qt::WA_SetFont)) continue;
    QFont font = w->font();
    bool changed = false;
    const QString family = font.family();
    if (family == QLatin1String("System") || family == QLatin1String("MS Sans Serif")) {
      font.setFamilies({interfaceFamily});
      changed = true;
    }
    // A font already sized in pixels reports a point size of -1 and is left alone, so a second
    // pass does not scale it again. 9 points become 12 pixels.
    if (font.pointSizeF() > 0) {
      font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF() * 96.0 / 72.0)));
      changed = true;
    }
    if (changed) w->setFont(font);
  }
}

void AutoSizeLabels(QWidget* form) {
  for (QLabel* label : form->findChildren<QLabel*>()) {
    if (label->property("autoSize").toBool()) label->resize(label->sizeHint());
  }
}

namespace {

void UpdateTabStops(QWidget* parent) {
  for (QRadioButton* radio : parent->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
    if (radio->autoExclusive()) radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

}  // namespace

void UseCheckedRadioAsTabStop(QWidget* form) {
  for (QRadioButton* radio : form->findChildren<QRadioButton*>()) {
    if (!radio->autoExclusive()) continue;
    QWidget* parent = radio->parentWidget();
    // With the parent as context the connection ends when the parent is destroyed, so the captured
    // pointer cannot dangle. The whole group is worked out again at each toggle.
    QObject::connect(radio, &QRadioButton::toggled, parent, [parent] { UpdateTabStops(parent); });
    UpdateTabStops(parent);
  }
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  window->winId();  // the frame's size is known once the window exists
  const QRect area = screen->geometry();
  const QSize frame = window->frameGeometry().size();
  // The halved slack is added to the screen's own origin, which need not be 0 with several
  // screens. A frame 800 wide on a screen 1000 wide starts 100 in.
  window->move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
               area.y() + std::max(0, (area.height() - frame.height()) / 2));
}

}  // namespace foldwise
