// The oracle's bitmap files: a writer of the layouts the tests need and a
// reader of what the codec must read.
#include <algorithm>
#include <climits>

#include "oracle.h"

namespace oracle {
namespace {

// Builds bitmap files byte by byte and reads them back into pixels, or into a text that says why a
// file is refused. The writers work out the pixel offset first, allocate a zeroed file and then
// fill fields at absolute positions, so a field left out is 0. The reader checks the headers
// before it uses any size from them, then splits by depth: up to 8 bits goes through a colour
// table, packed or run-length coded, and more bits are read directly or through masks. It holds
// the picture's size against the file's bytes before it allocates pixels. The functions share no
// state beyond the three standard masks.
constexpr std::uint32_t kRedMask = 0x00FF0000, kGreenMask = 0x0000FF00, kBlueMask = 0x000000FF;

}  // namespace

// Raises the row's bytes to a multiple of 4: 3 pixels of 3 bytes are 9 bytes, so the stride is 12.
// The width must not be negative, since the cast would turn it into a huge unsigned number.
std::uint64_t RowStride(std::int64_t width, int bytesPerPixel) {
  std::uint64_t stride = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bytesPerPixel);
  while (stride % 4 != 0) ++stride;
  return stride;
}

// Lays out headers, optional masks, gap and rows in that order. The layout is taken as given,
// without checks, and at most four masks may be asked for because they come from a four-entry
// array.
Bytes BitmapOf(const Picture& picture, const BitmapLayout& layout) {
  const int bytesPerPixel = layout.bitsPerPixel / 8;
  const auto stride = static_cast<std::size_t>(RowStride(picture.width, bytesPerPixel));
  // Only a 40-byte info header ends at byte 54, where the masks begin, so only then do they need
  // room of their own. Longer headers already cover that position.
  const std::size_t masks = layout.infoHeaderSize == 40 ? 4 * static_cast<std::size_t>(layout.masksBehindHeader) : 0;
  const std::size_t offset =
      14 + static_cast<std::size_t>(layout.infoHeaderSize) + masks + static_cast<std::size_t>(layout.gapBytes);
  Bytes file(offset + stride * static_cast<std::size_t>(picture.height), 0);
  // File header: signature, file size, two reserved words, pixel offset.
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  Put32(file, 10, static_cast<std::uint32_t>(offset));
  // Info header: its size, width, height, one plane, bits per pixel, compression; the rest 0.
  Put32(file, 14, static_cast<std::uint32_t>(layout.infoHeaderSize));
  Put32(file, 18, static_cast<std::uint32_t>(picture.width));
  // A negative height is how the format marks rows stored from the top down.
  Put32(file, 22, static_cast<std::uint32_t>(layout.topDown ? -picture.height : picture.height));
  Put16(file, 26, 1);
  Put16(file, 28, static_cast<std::uint32_t>(layout.bitsPerPixel));
  Put32(file, 30, layout.compression);
  const std::uint32_t maskValues[4] = {kRedMask, kGreenMask, kBlueMask, layout.alphaMask};
  // A header of 108 bytes or more has mask fields of its own, so all four are written whatever
  // masksBehindHeader says.
  if (layout.infoHeaderSize >= 108) {
    for (int i = 0; i < 4; ++i) Put32(file, 54 + 4 * static_cast<std::size_t>(i), maskValues[i]);
    Put32(file, 70, 0x73524742);  // "sRGB"
  } else {
    for (int i = 0; i < layout.masksBehindHeader; ++i) Put32(file, 54 + 4 * static_cast<std::size_t>(i), maskValues[i]);
  }
  // The gap gets bytes that depend on their position, such as 0xA5 ^ 54 = 0x93 at byte 54, so a
  // reader that ignores the pixel offset takes these for pixels and gives a wrong picture.
  for (std::size_t i = offset - static_cast<std::size_t>(layout.gapBytes); i < offset; ++i)
    file[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  for (int y = 0; y < picture.height && picture.width > 0; ++y) {
    // With 3 rows stored bottom-up, picture row 0 lands in stored row 2.
    const int stored = layout.topDown ? y : picture.height - 1 - y;
    const std::size_t row = offset + static_cast<std::size_t>(stored) * stride;
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t at = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel);
      const Colour& c = picture.At(x, y);
      file[at] = c.b;
      file[at + 1] = c.g;
      file[at + 2] = c.r;
      // fourthBytes is indexed in picture order, top row first, whichever way the rows are stored.
      // If it is not empty it needs one entry per pixel, because at() throws on a shorter list.
      if (bytesPerPixel == 4)
        file[at + 3] = layout.fourthBytes.empty()
                           ? layout.fourthByte
                           : layout.fourthBytes.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                                   static_cast<std::size_t>(x));
    }
    // Only the padding up to the stride is left to fill. A visible fill value shows whether a
    // reader takes padding for pixels.
    for (std::size_t i = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(bytesPerPixel); i < stride;
         ++i)
      file[row + i] = layout.rowFill;
  }
  return file;
}

// Computes the size in 64 bits without building a file, so it also serves dimensions too large to
// allocate. At 24 bits a width of 5 gives rows of 16 bytes, and 10 such rows add 160 to the header
// size. The height must not be negative.
std::uint64_t CanonicalBitmapSize(std::int64_t width, std::int64_t height, int bitsPerPixel) {
  return kBitmapHeaderSize + RowStride(width, bitsPerPixel / 8) * static_cast<std::uint64_t>(height);
}

// Sets only depth and row padding and leaves the rest to BitmapLayout's defaults. Tests compare
// whole files with this result, so a changed default changes what they expect.
Bytes CanonicalBitmap(const Picture& picture, int bitsPerPixel) {
  BitmapLayout layout;
  layout.bitsPerPixel = bitsPerPixel;
  layout.rowFill = 0;
  return BitmapOf(picture, layout);
}

// Returns either a picture or a refusal, never a partly filled reading. As it goes, r.used is
// raised to the end of the furthest part needed so far (headers, masks, table, pixels), so bytes
// behind that point do not count.
BitmapReading ReadBitmap(std::span<const std::uint8_t> file) {
  BitmapReading r;
  // The text is taken by value because some callers pass r.refusal itself, which the reset on the
  // next line clears.
  const auto refuse = [&](std::string why) {
    r = BitmapReading{};
    r.refusal = why;
    return r;
  };
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return refuse("no \"BM\" at the start");
  // 18 bytes are the 14 of the file header and the 4 that hold the info header's size, which is
  // read next.
  if (file.size() < 18) return refuse("the file ends inside its header");
  const std::uint32_t infoSize = Get32(file, 14);
  const bool core = infoSize == 12;
  if (!core && (infoSize < 40 || infoSize > 1024)) return refuse("an info header of " + std::to_string(infoSize) + " bytes");
  if (file.size() < 14 + std::size_t{infoSize}) return refuse("the file ends inside its info header");
  const std::uint32_t offBits = Get32(file, 10);
  std::int32_t width, height;
  int bitCount;
  std::uint32_t compression = 0;
  // The 12-byte header has 16-bit dimensions at other offsets and no compression field, so
  // compression stays 0.
  if (core) {
    width = static_cast<std::int32_t>(Get16(file, 18));
    height = static_cast<std::int32_t>(Get16(file, 20));
    bitCount = static_cast<int>(Get16(file, 24));
  } else {
    width = static_cast<std::int32_t>(Get32(file, 18));
    height = static_cast<std::int32_t>(Get32(file, 22));
    bitCount = static_cast<int>(Get16(file, 28));
    compression = Get32(file, 30);
  }
  // Must come before the general compression checks: under a 64-byte header the value 3 would
  // otherwise pass as bit fields.
  if (infoSize == 64 && (compression == 3 || compression == 4)) return refuse("OS/2 Huffman or RLE24 compression");
  if (compression == 4 || compression == 5) return refuse("a JPEG or PNG image inside");
  if (compression > 6) return refuse("compression " + std::to_string(compression));
  if (bitCount != 1 && bitCount != 2 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32)
    return refuse(std::to_string(bitCount) + " bits per pixel");
  const bool rle = compression == 1 || compression == 2;
  const bool bitFields = compression == 3 || compression == 6;
  if (compression == 1 && bitCount != 8) return refuse("RLE8 of other than 8 bits");
  if (compression == 2 && bitCount != 4) return refuse("RLE4 of other than 4 bits");
  if (bitFields && bitCount < 16) return refuse("bit fields of fewer than 16 bits");
  if (width < 0) return refuse("a negative width");
  // Negated, this height is 2^31, which does not fit the int that holds the picture's height.
  if (height == INT32_MIN) return refuse("a height of -2^31");
  // Later code relies on this: the subtraction offBits - tableAt for the 12-byte header would wrap
  // around if the pixels began earlier.
  if (offBits < 14 + infoSize) return refuse("pixels that start inside the headers");
  if (rle && height < 0) return refuse("run-length codes in a top-down bitmap");

  const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
  r.topDown = height < 0;
  r.used = 14 + std::size_t{infoSize};
  // The masks of R, G, B and A (0: none).
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (bitFields) {
    // The masks start at byte 54 whether they follow a 40-byte header or lie inside a longer one.
    // Three end at byte 66, four at byte 70.
    const bool alpha = compression == 6 || infoSize >= 56;
    r.used = std::max<std::size_t>(r.used, alpha ? 70 : 66);
    if (file.size() < r.used) return refuse("the file ends inside the masks");
    for (int c = 0; c < (alpha ? 4 : 3); ++c) masks[c] = Get32(file, 54 + 4 * static_cast<std::size_t>(c));
  } else if (bitCount == 16) {
    // 16 bits without masks of their own mean five bits per colour, with the top bit unused.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  // Where picture row y is stored: rows bottom-up unless top-down.
  const auto storedRow = [&](std::int64_t y) { return r.topDown ? y : rows - 1 - y; };
  // The pixels stay empty here. Each branch below allocates them only after it has checked the
  // size against the file.
  r.picture = Picture{width, static_cast<int>(rows), {}};

  // ---- colour-table indices
  if (bitCount <= 8) {
    const std::size_t tableAt = 14 + std::size_t{infoSize};
    const std::size_t entrySize = core ? 3 : 4;
    std::size_t entries = std::size_t{1} << bitCount;
    // The 12-byte header has no count of colours, so the space before the pixels decides: a table
    // at 26 and pixels at 32 leave room for 2 entries, even at 8 bits.
    if (core) {
      entries = std::min<std::size_t>(entries, (offBits - tableAt) / 3);
    } else {
      const std::uint32_t used = Get32(file, 46);
      // A count of 0, or one above what the depth can address, means the full table.
      if (used != 0 && used < entries) entries = used;
    }
    if (entries == 0) return refuse("no colour table");
    if (tableAt + entries * entrySize > file.size()) return refuse("the file ends inside the colour table");
    r.used = std::max(r.used, tableAt + entries * entrySize);
    std::vector<Colour> table;
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t at = tableAt + i * entrySize;
      table.push_back({file[at + 2], file[at + 1], file[at]});
    }
    // An index beyond a shortened table is an error and not a default colour. The caller passes
    // the text set here on to refuse.
    const auto colourOf = [&](std::int64_t x, std::int64_t y, std::uint32_t index, Colour& colour) {
      if (index >= table.size()) {
        r.refusal = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has index " + std::to_string(index);
        return false;
      }
      colour = table[index];
      return true;
    };
    if (!rle) {
      const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount);
      std::uint64_t stride = (rowBits + 7) / 8;
      while (stride % 4 != 0) ++stride;
      const std::uint64_t lastRow = (rowBits + 7) / 8;
      if (width > 0 && rows > 0) {
        const std::uint64_t available = file.size() > offBits ? file.size() - offBits : 0;
        // Dividing instead of multiplying keeps a huge row count from overflowing. The last row
        // needs only its pixel bytes: 10 pixels of 1 bit take 2 bytes of a 4-byte stride, so 3
        // rows need 10 bytes, not 12.
        if (lastRow > available || static_cast<std::uint64_t>(rows - 1) > (available - lastRow) / stride)
          return refuse("pixel rows that end past the file");
        r.used = std::max<std::size_t>(r.used, offBits + static_cast<std::size_t>(rows - 1) * stride + lastRow);
      }
      // The check above bounds this allocation by the file's size, at most 8 pixels per byte of
      // file.
      r.picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
      for (std::int64_t y = 0; y < rows && width > 0; ++y) {
        const std::size_t rowAt = offBits + static_cast<std::size_t>(storedRow(y)) * stride;
        for (std::int64_t x = 0; x < width; ++x) {
          // The index, one bit at a time, most significant first.
          std::uint32_t index = 0;
          for (int b = 0; b < bitCount; ++b) {
            const std::uint64_t bit = static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(bitCount) + static_cast<std::uint64_t>(b);
            // At 4 bits, pixel 3 covers bits 12 to 15, which is the low half of the row's byte 1.
            index = index << 1 | ((file[rowAt + bit / 8] >> (7 - bit % 8)) & 1u);
          }
          if (!colourOf(x, y, index, r.picture.At(static_cast<int>(x), static_cast<int>(y)))) return refuse(r.refusal);
        }
      }
    } else {
      // Run-length codes: the pixels they set are noted first, so that the
      // picture's size can be held against the codes' before it is made.
      struct Set {
        std::int64_t x, y;
        std::uint32_t index;
      };
      std::vector<Set> sets;
      const bool four = compression == 2;
      // A row's pixels and its padding: as many as the bytes of an
      // uncompressed row of this depth hold, raised to a multiple of 4.
      std::int64_t rowBytes = (std::int64_t{width} * bitCount + 7) / 8;
      while (rowBytes % 4 != 0) ++rowBytes;
      // For example, 5 pixels of 4 bits fill 3 bytes, raised to 4, which hold 8 pixels. Codes may
      // therefore run up to 3 pixels past the right edge.
      const std::int64_t paddedWidth = rowBytes * 8 / bitCount;
      std::size_t at = offBits;
      std::int64_t x = 0, fromBottom = 0;
      const auto byteAt = [&](std::size_t i, std::uint8_t& b) {
        if (i >= file.size()) return false;
        b = file[i];
        return true;
      };
      // Stores one pixel at the current position and steps right. Padding pixels also advance x,
      // so that the limit on the padded width still holds.
      const auto set = [&](std::uint32_t index) {
        if (fromBottom >= rows || x >= paddedWidth) {
          r.refusal = "a code that writes outside the picture";
          return false;
        }
        if (x >= width) {  // the row's padding: dropped, whatever its index
          ++x;
          return true;
        }
        if (index >= table.size()) {
          r.refusal = "pixel (" + std::to_string(x) + ", " + std::to_string(rows - 1 - fromBottom) + ") has index " +
                      std::to_string(index);
          return false;
        }
        sets.push_back({x, rows - 1 - fromBottom, index});
        ++x;
        return true;
      };
      // Each turn moves at least two bytes forward, so the loop ends at the end-of-bitmap code or
      // is refused when the file runs out.
      for (bool ended = false; !ended;) {
        std::uint8_t first, second;
        if (!byteAt(at, first) || !byteAt(at + 1, second)) return refuse("codes without an end of bitmap");
        at += 2;
        if (first > 0) {
          // A run, checked whole before its first pixel.
          if (fromBottom >= rows || x + first > paddedWidth)
            return refuse("a run that goes past the picture's edge and its row's padding");
          // A 4-bit run alternates between the two halves of its byte: 05 12 gives 1, 2, 1, 2, 1.
          for (int i = 0; i < first; ++i)
            if (!set(four ? (i % 2 == 0 ? second >> 4 : second & 15) : second)) return refuse(r.refusal);
        } else if (second == 0) {
          x = 0;
          // fromBottom may reach rows here, as when a line end follows the last row. Only a later
          // write there is refused.
          ++fromBottom;
        } else if (second == 1) {
          ended = true;
        } else if (second == 2) {
          std::uint8_t dx, dy;
          if (!byteAt(at, dx) || !byteAt(at + 1, dy)) return refuse("the file ends inside a move");
          at += 2;
          // A move is not checked itself. It may leave the picture, and the next code that writes
          // pixels is refused if it did.
          x += dx;
          fromBottom += dy;
        } else {
          const std::size_t bytes = four ? (second + 1u) / 2 : second;
          // Literal indices are padded to an even number of bytes: 5 indices of 4 bits take 3
          // bytes and are stored in 4. The padding must be in the file too.
          const std::size_t padded = bytes % 2 == 0 ? bytes : bytes + 1;
          if (at + padded > file.size()) return refuse("the file ends inside the indices");
          if (fromBottom >= rows || x + second > paddedWidth)
            return refuse("indices that go past the picture's edge and its row's padding");
          for (int i = 0; i < second; ++i) {
            const std::uint8_t b = file[at + static_cast<std::size_t>(four ? i / 2 : i)];
            if (!set(four ? (i % 2 == 0 ? b >> 4 : b & 15) : b)) return refuse(r.refusal);
          }
          at += padded;
        }
      }
      // At most 256 pixels per byte of codes, unless 65536 pixels or fewer.
      const std::int64_t pixels = std::int64_t{width} * rows;
      // Keeps a few bytes of codes from asking for a huge picture: 1000 x 1000 pixels need at
      // least 3907 bytes of codes, since 256 * 3906 is only 999936.
      if (pixels > 65536 && pixels > 256 * static_cast<std::int64_t>(at - offBits))
        return refuse("more pixels than the codes can plausibly describe");
      // Every pixel no code sets is entry 0.
      r.picture.pixels.assign(static_cast<std::size_t>(pixels), table[0]);
      for (const Set& s : sets) r.picture.At(static_cast<int>(s.x), static_cast<int>(s.y)) = table[s.index];
      r.used = std::max(r.used, at);
    }
    r.bitsPerPixel = 24;
    return r;
  }

  // ---- 16, 24 and 32 bits
  const int bytesPerPixel = bitCount / 8;
  // Plain pixels are stored as blue, green, red and need no masks. Uncompressed 32-bit files must
  // count as plain, because their masks are still 0 and the loop below would refuse them.
  const bool plain = (bitCount == 24 && compression == 0) ||
                     (bitCount == 32 && (compression == 0 || (masks[0] == kRedMask && masks[1] == kGreenMask &&
                                                              masks[2] == kBlueMask)));
  int shift[3] = {}, bits[3] = {};
  if (!plain) {
    std::uint32_t taken = 0;
    // The alpha mask may be empty and may be wider than 8 bits, but it must still be one run
    // inside the pixel that overlaps no colour. Its position is not kept, as alpha is not part of
    // the result.
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t m = masks[c];
      if (m == 0) {
        if (c < 3) return refuse("an empty colour mask");
        continue;
      }
      // One run of set bits, found bit by bit.
      int low = 0;
      while (((m >> low) & 1u) == 0) ++low;
      int width = 0;
      while (low + width < 32 && ((m >> (low + width)) & 1u) == 1) ++width;
      for (int b = low + width; b < 32; ++b)
        if ((m >> b) & 1u) return refuse("a mask that is not one run of bits");
      if (low + width > bitCount) return refuse("a mask outside the pixel");
      if (c < 3 && width > 8) return refuse("a colour mask wider than 8 bits");
      if (m & taken) return refuse("overlapping masks");
      taken |= m;
      if (c < 3) {
        shift[c] = low;
        bits[c] = width;
      }
    }
  }
  const std::uint64_t stride = RowStride(width, bytesPerPixel);
  if (width > 0 && rows > 0) {
    const std::uint64_t available = file.size() > offBits ? file.size() - offBits : 0;
    const std::uint64_t lastRow = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bytesPerPixel);
    if (lastRow > available || static_cast<std::uint64_t>(rows - 1) > (available - lastRow) / stride)
      return refuse("pixel rows that end past the file");
    r.used = std::max<std::size_t>(r.used, offBits + static_cast<std::size_t>(rows - 1) * stride + lastRow);
  }
  // Only plain pixels keep their own depth. Those read through masks are reported as 24 bits, like
  // those from a colour table.
  r.bitsPerPixel = plain ? bitCount : 24;
  r.picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
  for (std::int64_t y = 0; y < rows && width > 0; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = offBits + static_cast<std::size_t>(storedRow(y)) * stride +
                             static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel);
      Colour& c = r.picture.At(x, static_cast<int>(y));
      if (plain) {
        c = {file[at + 2], file[at + 1], file[at]};
        continue;
      }
      std::uint32_t value = 0;
      for (int i = 0; i < bytesPerPixel; ++i) value |= static_cast<std::uint32_t>(file[at + static_cast<std::size_t>(i)]) << (8 * i);
      std::uint8_t channel[3];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = (value >> shift[k]) & ((1u << bits[k]) - 1);
        // Output bit 7 - i is bit i mod n of v counted from its top.
        std::uint32_t wide = 0;
        // Repeats the bits from the top to fill 8: the five bits 10110 (22) become 10110101 (181).
        // Zero stays 0 and all ones become 255, whatever the mask's width.
        for (int i = 0; i < 8; ++i) wide = wide << 1 | ((v >> (bits[k] - 1 - i % bits[k])) & 1u);
        channel[k] = static_cast<std::uint8_t>(wide);
      }
      c = {channel[0], channel[1], channel[2]};
    }
  }
  return r;
}

// Writes the parts as they are given, without checking that they agree, so a file with
// contradictory fields can be built as well. Only the offsets and the file size are derived.
Bytes AssembleBitmap(const BitmapParts& parts) {
  const bool core = parts.infoHeaderSize == 12;
  // Headers of 52 bytes or more contain the masks: three of them fill bytes 54 to 65, where a
  // 52-byte header ends. For a 40-byte header they move the table back.
  const std::size_t masksBehind = parts.infoHeaderSize < 52 ? 4 * parts.masks.size() : 0;
  const std::size_t tableAt = 14 + static_cast<std::size_t>(parts.infoHeaderSize) + masksBehind;
  const std::size_t offset = tableAt + parts.table.size() * (core ? 3 : 4);
  Bytes file(offset, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<std::uint32_t>(offset + parts.pixels.size()));
  Put32(file, 10, static_cast<std::uint32_t>(offset));
  Put32(file, 14, static_cast<std::uint32_t>(parts.infoHeaderSize));
  if (core) {
    Put16(file, 18, static_cast<std::uint32_t>(parts.width));
    Put16(file, 20, static_cast<std::uint32_t>(parts.height));
    Put16(file, 22, 1);
    Put16(file, 24, static_cast<std::uint32_t>(parts.bitsPerPixel));
  } else {
    Put32(file, 18, static_cast<std::uint32_t>(parts.width));
    Put32(file, 22, static_cast<std::uint32_t>(parts.height));
    Put16(file, 26, 1);
    Put16(file, 28, static_cast<std::uint32_t>(parts.bitsPerPixel));
    Put32(file, 30, parts.compression);
    Put32(file, 46, parts.coloursUsed);
    for (std::size_t i = 0; i < parts.masks.size(); ++i) Put32(file, 54 + 4 * i, parts.masks[i]);
  }
  // Entries are stored as blue, green, red. In the 4-byte form the last byte stays 0 from the
  // allocation.
  for (std::size_t i = 0; i < parts.table.size(); ++i) {
    const std::size_t at = tableAt + i * (core ? 3 : 4);
    file[at] = parts.table[i].b;
    file[at + 1] = parts.table[i].g;
    file[at + 2] = parts.table[i].r;
  }
  file.resize(offset + parts.pixels.size());
  std::copy(parts.pixels.begin(), parts.pixels.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

// Takes rows from the top down and packs each from the high bits on, padded to 4 bytes. At 4 bits
// the row 1, 2, 3 becomes 12 30 00 00. The bits must divide 8, and each index must fit in them,
// since nothing is masked off.
Bytes PackIndices(const std::vector<std::vector<int>>& rows, int bits) {
  Bytes data;
  for (std::size_t n = rows.size(); n-- > 0;) {  // the bottom row first
    Bytes row;
    // Starting as full makes the first index open a byte, and an empty row adds none.
    int filled = 8;
    for (const int index : rows[n]) {
      if (filled == 8) {
        row.push_back(0);
        filled = 0;
      }
      row.back() = static_cast<std::uint8_t>(row.back() | index << (8 - bits - filled));
      filled += bits;
    }
    while (row.size() % 4 != 0) row.push_back(0);
    data.resize(data.size() + row.size());
    std::copy(row.begin(), row.end(), data.end() - static_cast<std::ptrdiff_t>(row.size()));
  }
  return data;
}

// Encodes with runs only, never literal indices or moves. At 8 bits the row 5, 5, 5, 7 becomes 03
// 05 01 07, followed by its end code.
Bytes RunLengthCodes(const std::vector<std::vector<int>>& rows, int bits) {
  Bytes codes;
  for (std::size_t n = rows.size(); n-- > 0;) {
    const std::vector<int>& row = rows[n];
    std::size_t x = 0;
    while (x < row.size()) {
      // The longest stretch that repeats the pixel (RLE8) or the pair (RLE4).
      std::size_t length = 1;
      const auto continues = [&](std::size_t i) {
        // At 4 bits a code carries two indices, so the second pixel always fits and later ones
        // must match the pixel two before. The row 1, 2, 1, 2, 3 gives 04 12 and then 01 30.
        return bits == 8 ? row[i] == row[x] : (i == x + 1 || row[i] == row[i - 2]);
      };
      while (x + length < row.size() && length < 255 && continues(x + length)) ++length;
      const int first = row[x], second = length > 1 ? row[x + 1] : 0;
      codes.push_back(static_cast<std::uint8_t>(length));
      codes.push_back(static_cast<std::uint8_t>(bits == 8 ? first : first << 4 | second));
      x += length;
    }
    codes.push_back(0);
    // Rows are written from the bottom up, so n == 0 is the last one and gets the end of bitmap in
    // place of an end of line.
    codes.push_back(n == 0 ? 1 : 0);
  }
  // Without rows the loop writes nothing, and the codes still need their end of bitmap.
  if (rows.empty()) codes = {0, 1};
  return codes;
}

}  // namespace oracle
