// Bitmap files for the dialog's tests, written and read by the oracle, so
// that a round trip through the dialog is checked against a reading of the
// files that owes nothing to the codec.
#pragma once

#include <optional>

#include <QString>

#include "oracle.h"

namespace apptest {

// A picture of every kind of block, the same for the same arguments.
oracle::Picture MixedPicture(int width, int height, unsigned state);

bool WriteBitmap(const QString& path, const oracle::Picture& picture, const oracle::BitmapLayout& layout = {});

// The picture of a bitmap file the codec could read; nothing on any error.
std::optional<oracle::Picture> ReadBitmap(const QString& path);

}  // namespace apptest
