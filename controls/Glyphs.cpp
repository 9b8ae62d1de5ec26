/*
 * Cuts a strip of button images into the states of an icon. LoadGlyphs reads the path and image
 * count from each button's properties, and GlyphIcon does the masking and cutting.
 */
#include "Glyphs.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QVariant>
#include <QWidget>

namespace foldwise {

QIcon GlyphIcon(const QImage& bitmap, int numGlyphs) {
  if (bitmap.isNull() || numGlyphs < 1) return {};
  // This format has an alpha channel and one QRgb per pixel, which the scan line cast below relies
  // on.
  QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
  const QRgb transparent = image.pixel(0, image.height() - 1);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] == transparent) line[x] = qRgba(0, 0, 0, 0);
    }
  }
  // A strip 32 wide with 2 glyphs gives images 16 wide; images after the second are not used.
  const int width = image.width() / numGlyphs;
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(image.copy(0, 0, width, image.height())), QIcon::Normal);
  if (numGlyphs >= 2) {
    icon.addPixmap(QPixmap::fromImage(image.copy(width, 0, width, image.height())), QIcon::Disabled);
  }
  return icon;
}

void LoadGlyphs(QWidget* form) {
  for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
    const QString path = button->property("glyph").toString();
    if (path.isEmpty()) continue;
    const QImage bitmap(path);
    const int numGlyphs = button->property("numGlyphs").isValid() ? button->property("numGlyphs").toInt() : 1;
    button->setIcon(GlyphIcon(bitmap, numGlyphs));
    // A count below 1 gives a null icon, and the maximum keeps it from dividing by zero here.
    if (!bitmap.isNull()) button->setIconSize(QSize(bitmap.width() / std::max(numGlyphs, 1), bitmap.height()));
  }
}

}  // namespace foldwise
