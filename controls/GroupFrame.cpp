/*
 * Replaces the layout and painting of captioned group boxes with a proxy style set on a single
 * box. Drawing takes its rectangles from the same subControlRect that answers layout queries, so
 * the painted frame and the room for the contents agree. Boxes without a caption or with a check
 * box go to the base style in both overrides.
 */
#include "GroupFrame.h"

#include <QGroupBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

namespace foldwise {
namespace {

// The caption's distance from the frame's left edge, and the room on each
// side of its text.
constexpr int kCaptionIndent = 8;
constexpr int kCaptionPadding = 2;

class DesignGroupFrameStyle : public QProxyStyle {
 public:
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    // This test must stay the same as the one in drawComplexControl, or a box would be laid out
    // one way and painted the other.
    if (control != CC_GroupBox || box == nullptr || box->text.isEmpty() ||
        (box->subControls & SC_GroupBoxCheckBox) != 0) {
      return QProxyStyle::subControlRect(control, option, part, widget);
    }
    const QRect& all = option->rect;
    const int height = option->fontMetrics.height();
    switch (part) {
      case SC_GroupBoxFrame:
        // With a font 16 pixels high the frame starts 8 below the top, level with the middle of
        // the caption, and the contents start at 16.
        return all.adjusted(0, height / 2, 0, 0);
      case SC_GroupBoxLabel: {
        const int width = option->fontMetrics.horizontalAdvance(box->text) + 2 * kCaptionPadding;
        // The width is capped so that a long caption still leaves the indent free on both sides:
        // in a box 100 wide it gets at most 84.
        return QRect(all.left() + kCaptionIndent, all.top(), std::min(width, all.width() - 2 * kCaptionIndent), height);
      }
      case SC_GroupBoxContents:
        // The sides and the bottom give up one pixel to the frame line, which is drawn one pixel
        // wide.
        return all.adjusted(1, height, -1, -1);
      default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr || box->text.isEmpty() ||
        (box->subControls & SC_GroupBoxCheckBox) != 0) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    // An etched line in the palette's shades: the styles' own group frame
    // keeps room for a caption above it, wherever it is told to draw.
    qDrawShadeRect(painter, subControlRect(control, option, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);

    const QRect caption = subControlRect(control, option, SC_GroupBoxLabel, widget);
    // Painted after the frame and before the text, to wipe out the piece of line that runs behind
    // the caption.
    painter->fillRect(caption, box->palette.window());
    // The option's text colour is valid only when one was given; otherwise the palette decides.
    const QColor text = box->textColor.isValid() ? box->textColor : box->palette.color(QPalette::WindowText);
    painter->save();
    painter->setPen(text);
    painter->drawText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, box->text);
    painter->restore();
  }
};

}  // namespace

void UseDesignGroupFrame(QGroupBox* box) {
  auto* style = new DesignGroupFrameStyle;
  // setStyle does not take ownership, so the box is made the parent and the style is deleted with
  // it.
  style->setParent(box);
  box->setStyle(style);
}

}  // namespace foldwise
