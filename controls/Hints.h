#pragma once
// Per-control hints on Qt tool tips.
//
// A control's hint is its toolTip text. Whether it shows is decided by two
// switches kept as dynamic properties, so that a form file can set them:
//  - "showHint": the control's own hint switch;
//  - "parentShowHint": while true (the default) the control follows its
//    parent's switch instead of its own.
// The rule, for the control under the pointer: going outwards through its
// parents, the first control whose switch is on owns the hint (none: no
// hint); the text is the first non-empty hint going outwards from the
// owner (empty: no hint).
//
// The rule applies to windows that carry a "showHint" property; every other
// window (the toolkit's own dialogs) keeps the toolkit's tool tips. So does
// a control with the property "itemToolTips" set (a view whose items carry
// tool tips of their own, such as a whole name shown cut short), and its
// viewport.

#include <QString>

class QApplication;
class QWidget;

namespace foldwise {

// The control's switch as it takes effect: its own one, or its parent's
// while it follows the parent.
bool ShowHint(const QWidget* control);
// Sets the control's own switch and makes it stop following its parent.
void SetShowHint(QWidget* control, bool on);
bool ParentShowHint(const QWidget* control);
void SetParentShowHint(QWidget* control, bool follow);

// The hint the rule finds for the control under the pointer; empty for none.
QString HintFor(const QWidget* control);

// Shows hints by the rule instead of the toolkit's tool tips, for the
// windows that take part. The filter belongs to the application.
void InstallHintDisplay(QApplication& application);

}  // namespace foldwise
