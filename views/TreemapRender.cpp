/*
 * Paints a treemap layout into an image in one pass over its nodes. Parents come before what they
 * hold, and `end` is one past a node's last descendant, so a stack of open surfaces is enough to
 * hand a frame's summed ridges to the nodes inside it. Frames are filled flat; other nodes are lit
 * pixel by pixel from the slopes of their surface.
 */
#include "TreemapRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace foldwise {

namespace {

// The ridge of the top and how much lower each level's is.
constexpr double kRidge = 0.5;
// The ridge at depth d is 0.5 * 0.75^d: 0.5 at depth 0, 0.375 at 1, 0.28 at 2, so outer frames
// bend the surface more than inner ones.
constexpr double kRidgeFactor = 0.75;
// Ambient and directed light; the light comes from the top left.
constexpr float kAmbient = 0.22f;
// With the ambient part this can pass 1: a level spot has cosine 0.976 and light 0.22 + 0.88 *
// 0.976 = 1.08, hence the cap at 255 in the pixel loop.
constexpr float kDirected = 0.88f;
const float kLightX = static_cast<float>(-1.0 / std::sqrt(105.0));
const float kLightY = static_cast<float>(-2.0 / std::sqrt(105.0));
const float kLightZ = static_cast<float>(10.0 / std::sqrt(105.0));

// The surface over a node: z = s2 x^2 + s1 x + t2 y^2 + t1 y.
struct Surface {
  double s1 = 0, s2 = 0, t1 = 0, t2 = 0;
  uint32_t end = 0;  // the node whose surface it is ends here
};

// A parabola of height `h` over [from, to], added to the coefficients.
void AddRidge(double from, double to, double h, double& c1, double& c2) {
  // The height at the middle is h * width, so the edge slopes are 4h and -4h at any width. Over
  // [100, 200] with h = 0.5, c1 grows by 6 and c2 falls by 0.02: slope 2 at 100, 0 at 150, -2 at
  // 200. The constant term is dropped, as shading needs slopes alone.
  const double width = to - from;
  if (width <= 1e-9) return;
  c1 += 4 * h * (to + from) / width;
  c2 -= 4 * h / width;
}

QRgb Scaled(QRgb colour, double factor) {
  const auto channel = [factor](int c) { return std::clamp(static_cast<int>(c * factor + 0.5), 0, 255); };
  return qRgb(channel(qRed(colour)), channel(qGreen(colour)), channel(qBlue(colour)));
}

QRgb BaseColour(const TTreemapNode& node, const TTreemapColours& colours) {
  switch (node.kind) {
    case TTreemapKind::File: return colours.groups[static_cast<size_t>(node.group)];
    case TTreemapKind::Dir: return colours.dir;
    case TTreemapKind::Merged: return colours.merged;
    case TTreemapKind::Rest: return colours.rest;
  }
  return colours.dir;
}

// Pixels [from, to) of a span from `at` over `length`, within [0, limit).
void Span(double at, double length, int limit, int& from, int& to) {
  // Both ends are rounded from absolute positions, so neighbours meet without a gap: 10.4 + 5.2
  // ends at pixel 16, where a tile starting at 15.6 begins. A thin tile may get no pixels.
  from = std::clamp(static_cast<int>(std::lround(at)), 0, limit);
  to = std::clamp(static_cast<int>(std::lround(at + length)), 0, limit);
}

}  // namespace

TTreemapColours TreemapColours(bool dark) {
  TTreemapColours c;
  c.groups[static_cast<size_t>(TFileGroup::Images)] = qRgb(0x4c, 0xaf, 0x50);
  c.groups[static_cast<size_t>(TFileGroup::Video)] = qRgb(0xa0, 0x5c, 0xc8);
  c.groups[static_cast<size_t>(TFileGroup::Audio)] = qRgb(0xf0, 0x8c, 0x28);
  c.groups[static_cast<size_t>(TFileGroup::Archives)] = qRgb(0xd2, 0x46, 0x3c);
  c.groups[static_cast<size_t>(TFileGroup::Documents)] = qRgb(0x3c, 0x8c, 0xdc);
  c.groups[static_cast<size_t>(TFileGroup::Code)] = qRgb(0xdc, 0xc0, 0x32);
  c.groups[static_cast<size_t>(TFileGroup::Other)] = qRgb(0xc4, 0xb4, 0x94);
  c.frame = qRgb(0x50, 0x50, 0x50);
  c.dir = qRgb(0x80, 0x80, 0x80);
  c.merged = qRgb(0xb8, 0xb8, 0xb0);
  c.rest = qRgb(0x94, 0x90, 0x88);
  c.ground = qRgb(0x50, 0x50, 0x50);
  if (dark) {
    for (QRgb& group : c.groups) group = Scaled(group, 0.82);
    c.dir = Scaled(c.dir, 0.82);
    c.merged = Scaled(c.merged, 0.82);
    c.rest = Scaled(c.rest, 0.82);
    c.frame = c.ground = qRgb(0x30, 0x30, 0x30);
  }
  return c;
}

QImage RenderTreemap(const TTreemapLayout& layout, QSize size, const TTreemapColours& colours,
                     const std::atomic<bool>* cancel) {
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(colours.ground);
  const int width = image.width();
  const int height = image.height();
  std::vector<Surface> open;  // the surfaces of the frames around the node
  std::vector<float> slopeX;
  const auto& nodes = layout.nodes;
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    if (cancel != nullptr && n % 4096 == 0 && cancel->load(std::memory_order_relaxed)) return QImage();
    const TTreemapNode& node = nodes[n];
    while (!open.empty() && open.back().end <= n) open.pop_back();
    // A copy: the node's own ridges must not reach its siblings, which start again from the
    // surface of the frame around them.
    Surface s = open.empty() ? Surface{} : open.back();
    const double h = kRidge * std::pow(kRidgeFactor, node.depth);
    AddRidge(node.x, static_cast<double>(node.x) + node.w, h, s.s1, s.s2);
    AddRidge(node.y, static_cast<double>(node.y) + node.h, h, s.t1, s.t2);
    s.end = node.end;
    int x0, x1, y0, y1;
    Span(node.x, node.w, width, x0, x1);
    Span(node.y, node.h, height, y0, y1);
    if (node.end > n + 1) {
      // A frame: flat, what lies inside paints over it.
      open.push_back(s);
      for (int y = y0; y < y1; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(row + x0, row + x1, colours.frame);
      }
      continue;
    }
    if (x0 >= x1 || y0 >= y1) continue;
    const QRgb base = BaseColour(node, colours);
    const float r = static_cast<float>(qRed(base));
    const float g = static_cast<float>(qGreen(base));
    const float b = static_cast<float>(qBlue(base));
    slopeX.resize(static_cast<size_t>(x1 - x0));
    // The normal of z(x, y) is (-dz/dx, -dz/dy, 1). This is its x part at the pixel's centre, the
    // same in every row, so it is worked out once per tile.
    for (int x = x0; x < x1; ++x) slopeX[x - x0] = static_cast<float>(-(2 * s.s2 * (x + 0.5) + s.s1));
    for (int y = y0; y < y1; ++y) {
      const float ny = static_cast<float>(-(2 * s.t2 * (y + 0.5) + s.t1));
      const float lightY = ny * kLightY + kLightZ;
      const float ny2 = ny * ny + 1;
      QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = x0; x < x1; ++x) {
        const float nx = slopeX[x - x0];
        const float cosine = (nx * kLightX + lightY) / std::sqrt(nx * nx + ny2);
        const float light = kAmbient + kDirected * std::max(0.0f, cosine);
        row[x] = qRgb(static_cast<int>(std::min(255.0f, r * light)), static_cast<int>(std::min(255.0f, g * light)),
                      static_cast<int>(std::min(255.0f, b * light)));
      }
    }
  }
  return image;
}

}  // namespace foldwise
