// The block-mode map of an IIF file: its picture dimmed to grey, each 16 x 16
// block tinted with the colour of the way it is stored.
#pragma once

#include <cstdint>
#include <span>

#include "vorlane/iif.hpp"

namespace iif {

struct MapColour {
  const char* kind;
  std::uint8_t r, g, b;
};

// The tint of each kind of block, in the order of vorlane::BlockKind.
inline constexpr MapColour kMapColours[] = {
    {"raw", 230, 40, 40},         // red
    {"palette", 40, 110, 240},    // blue
    {"slices", 250, 200, 0},      // yellow
    {"range", 30, 180, 60},       // green
    {"undefined", 150, 50, 200},  // purple
};

// Turns `rgb`, R, G, B rows from the top without gaps, into the map: each
// pixel becomes (2 x its grey + 3 x its block's tint) / 5, grey being
// (299 R + 587 G + 114 B) / 1000. `kinds` holds every block in file order;
// the rows are those of the picture from row `top` on (a band of it).
void DrawBlockMap(std::span<std::uint8_t> rgb, int width, int height, std::span<const vorlane::BlockKind> kinds,
                  int top = 0);

}  // namespace iif
