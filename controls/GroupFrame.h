#pragma once
// Group frames drawn as the design lays them out: the frame line runs
// through the middle of the caption, which sits on it with the frame's
// background behind its text, so that the controls placed just below the
// caption stay clear of the line. The toolkit's own styles draw the caption
// above the frame instead, which puts the frame line through the first row
// of controls.

class QGroupBox;

namespace foldwise {

// Gives `box` (and only it) the design's way of drawing its frame.
void UseDesignGroupFrame(QGroupBox* box);

}  // namespace foldwise
