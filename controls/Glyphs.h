#pragma once
// Button pictures in the two-image glyph form: a bitmap holding numGlyphs
// square images side by side, the first for the enabled state, the second
// for the disabled one. Pixels of the colour of the bitmap's bottom-left
// pixel are transparent.

#include <QIcon>
#include <QImage>

class QWidget;

namespace foldwise {

// The glyph's images as an icon: Normal from the first, Disabled from the
// second (or a toolkit-greyed first one when there is only one). A null
// bitmap gives a null icon.
QIcon GlyphIcon(const QImage& bitmap, int numGlyphs);

// Gives every button of the form that carries a "glyph" property (a
// resource path) and a "numGlyphs" property its icon, at the glyph's size.
void LoadGlyphs(QWidget* form);

}  // namespace foldwise
