// Pictures made to exercise every way a block can be stored: noise, a few
// colours (around the counts where the palette stops paying), gradients,
// colours built from few slice values, smooth noise as in photographs, and a
// mix of all of these, one kind per block.
#pragma once

#include <cstdint>
#include <string>

#include "reference_codec.h"

namespace reference {

enum class Content {
  kNoise,          // every pixel random: raw blocks
  kOneColour,      // palette blocks of one entry
  kFewColours,     // `colours` random colours scattered: palette blocks
  kGradient,       // channels rising across the picture: range blocks
  kFewSlices,      // colours joined from few values per slice: slices blocks
  kSmoothNoise,    // a gradient with a little noise, as in photographs
  kMixed,          // each 16 x 16 area one of the kinds above, with varied counts
};

std::string NameOf(Content content);

// A picture of the content, the same for the same arguments.
Image MakePicture(Content content, int width, int height, std::uint32_t randomState, int colours = 8);

}  // namespace reference
