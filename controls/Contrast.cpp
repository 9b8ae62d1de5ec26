/*
 * Measures the contrast of two colours and searches for a readable one. Readable moves the wanted
 * colour towards white or black with Mix and tests each step with ContrastRatio, which compares
 * the relative luminances.
 */
#include "Contrast.h"

#include <cmath>

namespace foldwise {
namespace {

// Undoes the sRGB encoding, so that the weighted sum in RelativeLuminance adds amounts of light:
// 0.5 becomes about 0.214.
double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

QColor Mix(const QColor& from, const QColor& to, double share) {
  auto mix = [share](double a, double b) { return a + (b - a) * share; };
  return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                          static_cast<float>(mix(from.greenF(), to.greenF())),
                          static_cast<float>(mix(from.blueF(), to.blueF())));
}

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Readable(const QColor& wanted, const QColor& background, double ratio) {
  if (ContrastRatio(wanted, background) >= ratio) return wanted;
  // At a luminance near 0.18 white and black contrast equally with the background, at about 4.6;
  // this picks the goal with more room.
  const QColor goal = RelativeLuminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  // The smallest step towards the goal that reaches the ratio, to 1/64.
  for (int step = 1; step <= 64; ++step) {
    const QColor mixed = Mix(wanted, goal, step / 64.0);
    if (ContrastRatio(mixed, background) >= ratio) return mixed;
  }
  // Step 64 has already tried the goal, so this is the best effort for a ratio that even the goal
  // misses.
  return goal;
}

}  // namespace foldwise
