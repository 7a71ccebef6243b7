// The iif tool's command line, as main.cpp parses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlane/iif.h"

namespace iif_cli {

enum class Command {
  kCompress,    // iif compress
  kDecompress,  // iif decompress
  kInfo,        // iif info
  kByName,      // iif FILE...: each file by its extension
};

struct Options {
  Command command = Command::kCompress;
  std::vector<std::string> inputs;
  std::string output;      // -o
  int threads = 0;         // -j; 0: one per core
  bool force = false;      // -f
  bool dropAlpha = false;  // --drop-alpha
  bool eightBit = false;   // --eight-bit
  bool verify = false;     // --verify
  bool recursive = false;  // -r
  bool verbose = false;    // -v
  bool quiet = false;      // -q
  bool json = false;       // info --json
  std::string map;         // info --map
  std::uint64_t maxPixels = IIF_DEFAULT_MAX_PIXELS;  // --max-pixels; 0: no limit
};

// "-" for an input or the output is standard input or standard output.
inline constexpr char kStandardStream[] = "-";

// Whether a name ends in `extension` (".bmp"), in any case.
bool HasExtension(const std::string& name, const char* extension);

// compress and decompress, by batch.cpp: 0 when every file converted, 1 when one failed.
int RunConversions(const Options& options);
// info, by info.cpp: 0 when every file is well formed (and the map was written), else 1.
int RunInfo(const Options& options);

}  // namespace iif_cli
