/*
 * Replaces the toolkit's tool tips with hints looked up through the widget tree. An
 * application-wide event filter gets each tool tip event before its widget does, asks TakesPart
 * whether the rule covers that widget, and shows what HintFor finds. The switches are dynamic
 * properties of the widgets, read afresh for each event.
 */
#include "Hints.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

namespace foldwise {
namespace {

constexpr const char* kShowHint = "showHint";
constexpr const char* kParentShowHint = "parentShowHint";

bool TakesPart(const QWidget* control) {
  // Only the property's presence counts, so a window whose showHint is false still takes part.
  if (!control->window()->property(kShowHint).isValid()) return false;
  // The parent is asked too because a view's tool tip events arrive at its viewport, a child of
  // the view.
  for (const QWidget* w : std::initializer_list<const QWidget*>{control, control->parentWidget()}) {
    if (w != nullptr && w->property("itemToolTips").toBool()) return false;
  }
  return true;
}

class HintDisplay : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    auto* control = static_cast<QWidget*>(watched);
    if (!TakesPart(control)) return false;
    const QString hint = HintFor(control);
    if (hint.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hint, control);
    }
    // Handled either way: the control's own toolTip must not show by itself.
    return true;
  }
};

}  // namespace

bool ParentShowHint(const QWidget* control) {
  const QVariant follow = control->property(kParentShowHint);
  return !follow.isValid() || follow.toBool();
}

void SetParentShowHint(QWidget* control, bool follow) {
  control->setProperty(kParentShowHint, follow);
}

bool ShowHint(const QWidget* control) {
  for (const QWidget* w = control; w != nullptr; w = w->parentWidget()) {
    // A window answers with its own switch even while set to follow, so a dialog never inherits
    // from the window that owns it.
    if (!ParentShowHint(w) || w->isWindow()) return w->property(kShowHint).toBool();
  }
  return false;
}

void SetShowHint(QWidget* control, bool on) {
  control->setProperty(kShowHint, on);
  SetParentShowHint(control, false);
}

QString HintFor(const QWidget* control) {
  const QWidget* owner = control;
  // A control switched off inside a parent switched on makes the parent the owner, and its own
  // text is passed over.
  while (owner != nullptr && !ShowHint(owner)) {
    owner = owner->isWindow() ? nullptr : owner->parentWidget();
  }
  for (const QWidget* w = owner; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (!w->toolTip().isEmpty()) return w->toolTip();
  }
  return {};
}

void InstallHintDisplay(QApplication& application) {
  application.installEventFilter(new HintDisplay(&application));
}

}  // namespace foldwise
