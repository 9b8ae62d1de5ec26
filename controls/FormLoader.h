#pragma once
// What a window needs beyond what the toolkit does with its form file.
//
// Form files give sizes in pixels for a screen of 96 dots per inch and fonts
// in points (the form format has no pixel sizes): a font of p points is the
// design's character height of round(p * 96 / 72) pixels (8 -> 11,
// 10 -> 13, 12 -> 16, 18 -> 24). The design's interface fonts "System" and
// "MS Sans Serif" stand for the toolkit's proportional interface font.

class QWidget;

namespace foldwise {

// Everything below, in order, for a window just built from its form file:
// fonts, self-sizing labels, glyphs, radio-button tab stops.
void LoadForm(QWidget* form);

// Turns each font the form sets into the design's pixel height and maps
// the design's interface font names to the toolkit's interface font.
void ApplyDesignFonts(QWidget* form);

// Labels with an "autoSize" property of true take the size of their text,
// keeping their top-left corner.
void AutoSizeLabels(QWidget* form);

// Within each parent, the checked auto-exclusive radio button is the one
// Tab stops at; the others take the focus only by click or arrow keys.
// Kept up to date as the checks change.
void UseCheckedRadioAsTabStop(QWidget* form);

// Places the window's outer frame at the centre of its screen, each
// coordinate cut to 0 when the window is larger than the screen.
void CentreOnScreen(QWidget* window);

}  // namespace foldwise
