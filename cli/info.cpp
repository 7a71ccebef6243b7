// iif info: what an IIF file holds, block kind by block kind, whether it is
// well formed, as text or JSON; and with --map the block-mode map as PNG.
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_file.h"
#include "files/block_codec.h"
#include "files/printable.h"
#include "formats/block_map.h"
#include "formats/picture.h"
#include "files/input_file.h"
#include "options.h"
#include "vorlane/iif.hpp"

namespace iif_cli {
namespace {

// Walks the blocks of each named IIF file without making pixels, and prints what it counted as
// text or as a JSON array. RunInfo drives the work: Inspect fills one Report per input, a codec
// then draws the map if one was asked for, and PrintText or PrintJson turns the finished reports
// into output. The flags in Report tell the printers how far a file got, and so which fields mean
// something. The counters are indexed by the numeric block kind, which ties the name table, the
// map colours and the arrays to one order.
constexpr int kKinds = 5;  // vorlane::BlockKind
// Inspect takes the enum's value as the index, so the names stand in the enum's order. Undefined
// has to stay last, because PrintText treats the last row specially.
const char* const kKindNames[kKinds] = {"raw", "palette", "slices", "range", "undefined"};

// The defaults describe a file that could not be read: no flag set, no block refused, all counts
// zero. Inspect sets wellFormed only after read, so there are three outcomes: unreadable, readable
// but damaged, and well formed.
struct Report {
  std::string file;
  bool read = false;         // the file could be read, and its header is sound
  bool wellFormed = false;   // and every block is
  std::string error;         // why not
  // Blocks count from 0, so -1 stands for "no block refused"; a file that fails before the walk
  // keeps it, and PrintJson then prints no position.
  std::int64_t failedBlock = -1;  // the block refused, and where it starts
  std::uint64_t failedOffset = 0;
  vorlane::ImageInfo info;
  std::uint64_t fileSize = 0;
  std::int64_t blocks = 0;   // the blocks the header's size needs
  std::int64_t blocksRead = 0;
  std::uint64_t blockBytes = 0;
  std::int64_t count[kKinds] = {};
  std::uint64_t bytes[kKinds] = {};
  std::uint64_t bitmapSize = 0;  // the 24-bit bitmap of the image
  std::string map;               // the map written, if asked for
  std::string mapError;
};

// Rounds up, so that a partly covered block at the edge counts: 16 pixels give 31 / 16 = 1, 17
// give 32 / 16 = 2, and 0 give 0. In 64 bits neither the addition nor the product in Inspect
// overflows for the largest 32-bit sides.
std::int64_t BlocksAlong(std::int64_t pixels) { return (pixels + 15) / 16; }

// Works in stages (read, header, blocks) and returns at the first that fails, with the later
// fields still at their defaults.
Report Inspect(const std::string& path) {
  Report r;
  r.file = path;
  iif::InputFile input;
  std::string reason;
  // A stream is read as far as the file it holds, whatever follows it. No
  // pixel is made, so no picture is too large to be told of.
  iif::InputBound bound;
  bound.length = [](std::span<const std::uint8_t> start) { return iif::IifFileLength(start, {}); };
  const bool got = path == kStandardStream ? iif::ReadStandardInput(input, reason, bound)
                                           : iif::ReadInputFile(path, input, reason, bound);
  if (!got) {
    r.error = reason;
    return r;
  }
  // Set before the header is checked, so that the JSON for a file with a damaged header can still
  // give its size.
  r.fileSize = input.bytes.size();
  vorlane::Codec codec;
  if (const vorlane::Error error = codec.ReadInfo(input.bytes, r.info); error != vorlane::Error::kNone) {
    r.error = codec.LastMessage();
    return r;
  }
  r.read = true;
  r.blocks = BlocksAlong(r.info.width) * BlocksAlong(r.info.height);
  r.bitmapSize = iif::BitmapBytes(static_cast<std::uint32_t>(r.info.width), static_cast<std::uint32_t>(r.info.height), 3);
  // The sums kept here serve twice: as the totals per kind, and, if the walk stops early, as the
  // position where it stopped.
  const vorlane::Error error = codec.ForEachBlock(input.bytes, [&](const vorlane::BlockInfo& block) {
    const int k = static_cast<int>(block.kind);
    ++r.count[k];
    r.bytes[k] += block.size;
    ++r.blocksRead;
    r.blockBytes += block.size;
  });
  // Asked before the walk's result is looked at, since a walk over changed bytes could end either
  // way. The fresh Report also clears read, so that no count from the abandoned walk is printed.
  if (input.bytes.Changed()) {
    // Cut short while it was mapped: what was read of it says nothing.
    r = Report{};
    r.file = path;
    r.error = "cannot read: the file was cut short while it was read";
    return r;
  }
  r.wellFormed = error == vorlane::Error::kNone;
  if (!r.wellFormed) {
    r.error = codec.LastMessage();
    // With blocks numbered from 0, the number read is the index of the next one: after three
    // blocks of 10, 20 and 30 bytes, block 3 at payload byte 60 is the one refused.
    r.failedBlock = r.blocksRead;
    r.failedOffset = r.blockBytes;
  }
  return r;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Share(std::uint64_t part, std::uint64_t whole) {
  // A whole of zero, as when no block was read, gives "-" instead of a division by zero; 1 of 3
  // gives 33.3%.
  return whole ? Fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + "%" : "-";
}

std::string MapLegend() {
  std::string legend;
  for (int k = 0; k < kKinds; ++k) {
    // Read with the same index as the counters, so the colour table has to follow the order of the
    // block kinds too.
    const iif::MapColour& c = iif::kMapColours[k];
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", c.r, c.g, c.b);
    legend += std::string(k ? ", " : "") + c.kind + " " + colour;
  }
  return legend;
}

void PrintText(const Report& r) {
  if (!r.read) {
    std::printf("%s: damaged: %s\n", iif::Printable(r.file).c_str(), iif::Printable(r.error).c_str());
    return;
  }
  std::printf("%s: %d x %d, %d bits per pixel, %s\n", iif::Printable(r.file).c_str(), r.info.width, r.info.height,
              r.info.bitsPerPixel, r.wellFormed ? "well formed" : iif::Printable("damaged: " + r.error).c_str());
  std::printf("  %ju bytes: header 16, payload %d", static_cast<std::uintmax_t>(r.fileSize), r.info.payloadSize);
  // Both differences are unsigned and would wrap if the blocks overran the payload or the payload
  // the file, so they are taken only for a well-formed file. With 130 bytes, a payload of 100 and
  // blocks of 90, 10 are unused and 130 - 16 - 100 = 14 lie behind the payload.
  if (r.wellFormed) {
    const std::uint64_t after = static_cast<std::uint64_t>(r.info.payloadSize) - r.blockBytes;
    const std::uint64_t behind = r.fileSize - 16 - static_cast<std::uint64_t>(r.info.payloadSize);
    if (after) std::printf(" (%ju unused behind the blocks)", static_cast<std::uintmax_t>(after));
    if (behind) std::printf(", %ju behind the payload", static_cast<std::uintmax_t>(behind));
  }
  std::printf("\n  %jd blocks (%jd x %jd)", static_cast<std::intmax_t>(r.blocks),
              static_cast<std::intmax_t>(BlocksAlong(r.info.width)), static_cast<std::intmax_t>(BlocksAlong(r.info.height)));
  if (!r.wellFormed)
    std::printf(", %jd read before block %jd (at payload byte %ju) failed", static_cast<std::intmax_t>(r.blocksRead),
                static_cast<std::intmax_t>(r.failedBlock), static_cast<std::uintmax_t>(r.failedOffset));
  std::printf("\n  %-10s %9s %7s %12s %7s\n", "mode", "blocks", "share", "bytes", "share");
  for (int k = 0; k < kKinds; ++k) {
    if (k == kKinds - 1 && r.count[k] == 0) continue;  // undefined mode bytes, only where there are some
    // The shares are of the blocks read, not of those the image size needs, so they still add up
    // to about 100% for a damaged file.
    std::printf("  %-10s %9jd %7s %12ju %7s\n", kKindNames[k], static_cast<std::intmax_t>(r.count[k]),
                Share(static_cast<std::uint64_t>(r.count[k]), static_cast<std::uint64_t>(r.blocksRead)).c_str(),
                static_cast<std::uintmax_t>(r.bytes[k]), Share(r.bytes[k], r.blockBytes).c_str());
  }
  std::printf("  ratio to the 24-bit bitmap (%ju bytes): %s\n", static_cast<std::uintmax_t>(r.bitmapSize),
              r.fileSize ? Fixed(static_cast<double>(r.bitmapSize) / static_cast<double>(r.fileSize), 2).c_str() : "-");
  if (!r.map.empty()) std::printf("  map: %s (%s)\n", iif::Printable(r.map).c_str(), MapLegend().c_str());
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The length a lead byte promises, and whether the bytes keep it.
      const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      // The length is tested first, so that the loop does not read past the end of the text. C3 A9
      // promises two bytes and keeps it; a C3 that ends the text fails here.
      bool valid = length > 0 && i + length <= text.size();
      for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, length);
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        // Steps over one byte only, so that a good character behind a bad one survives: C3 41
        // gives U+FFFD and then "A".
        ++i;
      }
    }
  }
  return out + "\"";
}

void PrintJson(const Report& r, bool last) {
  std::printf("  {\n    \"file\": %s,\n    \"well_formed\": %s,\n", Json(r.file).c_str(), r.wellFormed ? "true" : "false");
  if (r.error.empty()) {
    std::printf("    \"error\": null,\n");
  } else {
    std::printf("    \"error\": {\"message\": %s", Json(r.error).c_str());
    if (r.failedBlock >= 0)
      std::printf(", \"block\": %jd, \"offset\": %ju", static_cast<std::intmax_t>(r.failedBlock),
                  static_cast<std::uintmax_t>(r.failedOffset));
    std::printf("},\n");
  }
  // Without a sound header the sizes and counts mean nothing, so the object then ends with the
  // file size alone.
  if (r.read) {
    std::printf("    \"width\": %d,\n    \"height\": %d,\n    \"bits_per_pixel\": %d,\n", r.info.width, r.info.height,
                r.info.bitsPerPixel);
    std::printf("    \"file_size\": %ju,\n    \"payload_size\": %d,\n    \"blocks\": %jd,\n    \"blocks_read\": %jd,\n",
                static_cast<std::uintmax_t>(r.fileSize), r.info.payloadSize, static_cast<std::intmax_t>(r.blocks),
                static_cast<std::intmax_t>(r.blocksRead));
    std::printf("    \"modes\": {");
    for (int k = 0; k < kKinds; ++k)
      std::printf("%s\"%s\": {\"blocks\": %jd, \"bytes\": %ju}", k ? ", " : "", kKindNames[k],
                  static_cast<std::intmax_t>(r.count[k]), static_cast<std::uintmax_t>(r.bytes[k]));
    std::printf("},\n    \"bitmap_size\": %ju,\n    \"ratio\": %s", static_cast<std::uintmax_t>(r.bitmapSize),
                r.fileSize ? Fixed(static_cast<double>(r.bitmapSize) / static_cast<double>(r.fileSize), 4).c_str()
                           : "null");
    if (!r.map.empty()) std::printf(",\n    \"map\": %s", Json(r.map).c_str());
    std::printf("\n");
  } else {
    std::printf("    \"file_size\": %ju\n", static_cast<std::uintmax_t>(r.fileSize));
  }
  // JSON allows no comma after the last element, so the caller has to say which report is the
  // last.
  std::printf("  }%s\n", last ? "" : ",");
}

}  // namespace

int RunInfo(const Options& options) {
  std::vector<Report> reports;
  bool allWell = true;
  for (const std::string& input : options.inputs) {
    // Running out of memory costs one file its report, not the run: the inputs after it are still
    // inspected.
    try {
      reports.push_back(Inspect(input));
    } catch (const std::bad_alloc&) {
      Report refused;
      refused.file = input;
      refused.error = "not enough memory to read it";
      reports.push_back(refused);
    }
    // The reference holds until the next push_back, which may move the reports, so it is taken
    // anew for each input.
    Report& r = reports.back();
    allWell = allWell && r.wellFormed;
    if (!options.map.empty() && r.wellFormed) {
      CBlockCodec codec;
      codec.SetReplaceExisting(options.force);
      codec.SetThreadCount(options.threads);
      codec.SetStandardStreams(true);
      codec.SetLimits({options.maxPixels, 0});
      if (codec.MapFile(input.c_str(), options.map.c_str())) {
        // Set only once the map is written, so that a report never names a map that failed.
        r.map = options.map;
      } else {
        // A failed map makes the exit status 1 although the file itself is well formed. The
        // message goes to standard error and leaves the JSON on standard output parsable.
        allWell = false;
        if (codec.LastError() == vorlane::Error::kOutputExists)
          std::fprintf(stderr, "iif: %s exists; use -f to replace it\n", iif::Printable(options.map).c_str());
        else if (codec.LastError() == vorlane::Error::kLimitExceeded)
          std::fprintf(stderr, "iif: %s; use --max-pixels N to allow more\n", iif::Printable(codec.LastMessage()).c_str());
        else
          std::fprintf(stderr, "iif: %s\n", iif::Printable(codec.LastMessage()).c_str());
      }
    }
  }
  // Printed after all inputs are done, since the reports carry the map's name and the JSON needs
  // to know its last element.
  if (options.json) {
    std::printf("[\n");
    for (std::size_t i = 0; i < reports.size(); ++i) PrintJson(reports[i], i + 1 == reports.size());
    std::printf("]\n");
  } else {
    for (const Report& r : reports) PrintText(r);
  }
  return allWell ? 0 : 1;
}

}  // namespace iif_cli
