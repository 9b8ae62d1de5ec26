#pragma once
// Colour contrast as the accessibility guidelines measure it, and colours
// chosen to reach a given contrast.

#include <QColor>

namespace foldwise {

// The relative luminance of `colour` (0 for black, 1 for white).
double RelativeLuminance(const QColor& colour);
// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `from` moved by `share` (0 to 1) of the way to `to`, channel by channel.
QColor Mix(const QColor& from, const QColor& to, double share);
// `wanted` when it reaches `ratio` against `background`; otherwise the
// colour nearest to it, on the way to white (on a dark background) or to
// black (on a light one), that does.
QColor Readable(const QColor& wanted, const QColor& background, double ratio);

}  // namespace foldwise
