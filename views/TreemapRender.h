#pragma once
// The picture of a treemap layout: cushion shading (van Wijk and van de
// Wetering) over the colours of the file groups.
//
// Every node adds a parabolic ridge across its rectangle, lower at each
// level, so a tile's surface carries the outline of every frame around it;
// lit from the top left, the tiles read as cushions and their nesting as
// the creases between them. A directory with a frame of its own is filled
// flat with the frame colour (it shows in its margin); every other node is
// shaded. Safe to run on any thread: it touches no widget.

#include <QColor>
#include <QImage>
#include <QSize>

#include <array>
#include <atomic>

#include "TreemapLayout.h"

namespace foldwise {

struct TTreemapColours {
  std::array<QRgb, kFileGroupCount> groups;  // by TFileGroup
  QRgb frame;   // the margin of a directory's frame
  QRgb dir;     // a directory too small to show what it holds
  QRgb merged;  // items taken together
  QRgb rest;    // a directory's counts without a file record
  QRgb ground;  // where nothing lies
};

// The colours the map uses; `dark` for a dark window (the same hues,
// a little deeper, so the map does not glare beside dark controls).
TTreemapColours TreemapColours(bool dark);

// The picture of `layout` (coordinates in the image's pixels) in an image
// of `size`; null when `cancel` was set on the way.
QImage RenderTreemap(const TTreemapLayout& layout, QSize size, const TTreemapColours& colours,
                     const std::atomic<bool>* cancel = nullptr);

}  // namespace foldwise
