// iif: converts BMP and PNG images to IIF files and back, and tells what IIF
// files hold.
//
//   iif compress IN.bmp|IN.png|FOLDER... [-o OUT.iif] [-r] [-f] [--drop-alpha] [--eight-bit] [--verify] [-j N] [-v] [-q]
//   iif decompress IN.iif|FOLDER... [-o OUT.bmp|OUT.png] [-r] [-f] [--verify] [-j N] [-v] [-q]
//   iif info IN.iif... [--json] [--map OUT.png [-f]]
//   iif FILE.bmp|FILE.png|FILE.iif... [options]
//
// Without -o each output is written beside its input, named after the input's
// title; "-" is standard input or output. An existing output file is replaced
// only with -f. Exit status: 0 when every file converted, 1 when one failed, 2
// on a usage error.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/program.h"
#include "files/system.h"
#include "formats/png_file.h"
#include "options.h"

namespace iif_cli {

// Turns the command line into an Options value and hands it to RunInfo or RunConversions, whose
// result becomes the exit status. ProgramMain first settles the command, by its word or, through
// NamesFilesAlone, by the file names; then it reads options and inputs in any order, and only
// afterwards checks which of them go together. Those checks wait for the end because an option may
// stand before or behind the inputs it conflicts with. Whatever is refused goes through UsageError
// before any file is opened.
bool HasExtension(const std::string& name, const char* extension) {
  const std::size_t n = std::strlen(extension);
  // A name that is nothing but the extension does not count, and the test also keeps the index
  // below from going under zero.
  if (name.size() <= n) return false;
  // Only the name is lowered, so `extension` has to be given in lower case. The cast matters
  // because std::tolower is undefined for negative char values.
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != extension[i]) return false;
  // There must be a title before the dot: "a/x.bmp" matches, "a/.bmp" does not. The size test
  // above makes this index valid.
  return !iif::IsPathSeparator(name[name.size() - n - 1]);
}

}  // namespace iif_cli

namespace {

using namespace iif_cli;

constexpr int kExitOk = 0;
// Status 1 has no constant here; it comes back from RunInfo and RunConversions.
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: iif compress IN.bmp|IN.png... [-o OUT.iif] [-r] [-f] [--drop-alpha] [--eight-bit] [--verify]\n"
    "                    [-j N] [-v] [-q]\n"
    "       iif decompress IN.iif... [-o OUT.bmp|OUT.png] [-r] [-f] [--verify] [-j N] [-v] [-q]\n"
    "       iif info IN.iif... [--json] [--map OUT.png [-f]]\n"
    "       iif FILE.bmp|FILE.png|FILE.iif... [options]\n"
    "       iif --help | --version\n";

const char kHelp[] =
    "Converts BMP and PNG images to IIF files and back, losslessly.\n"
    "\n"
    "commands:\n"
    "  compress IN...      write each bitmap or PNG file as IIF, beside it as TITLE_Compressed.iif\n"
    "  decompress IN...    write each IIF file as a bitmap, beside it as TITLE_Decompressed.bmp\n"
    "                      (-o NAME.png writes a PNG file)\n"
    "  info IN.iif...      tell what each IIF file holds: size, blocks and bytes of each mode,\n"
    "                      the ratio to the 24-bit bitmap, whether it is well formed\n"
    "  FILE...             with no command, .bmp and .png files are compressed and\n"
    "                      .iif files decompressed\n"
    "\n"
    "  IN may be - for standard input (one input only, with -o), or a folder with -r.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE     the output file (one input only); - for standard output\n"
    "  -r, --recursive       convert the files in the folders given, and in their folders:\n"
    "                        *.bmp and *.png to compress, *.iif to decompress (links to\n"
    "                        folders are not followed)\n"
    "  -f, --force           replace output files that exist\n"
    "      --drop-alpha      compress images with transparency without it\n"
    "      --eight-bit       compress 16-bit PNG files, keeping each value's high byte (v >> 8)\n"
    "      --verify          decode each output again and compare it with the input's pixels\n"
    "                        before it takes its place\n"
    "  -j, --threads N       use N threads (1 to 256; 0, the default, up to one per core,\n"
    "                        fewer for small images, which gain nothing from them), shared\n"
    "                        between the files converted at once and the blocks of each;\n"
    "                        the output is the same for every N\n"
    "  -v, --verbose         print one line per converted file, and a summary\n"
    "  -q, --quiet           print no warnings, progress or summary, only errors\n"
    "      --json            info: print JSON, an array of one object per file\n"
    "      --map OUT.png     info: draw the file's block-mode map: its picture in grey,\n"
    "                        each block tinted (raw red, palette blue, slices yellow,\n"
    "                        range green, undefined purple)\n"
    "  -h, --help            show this help\n"
    "      --version         show the version, and whether PNG files can be read\n"
    "\n"
    "Bitmaps of 1 to 32 bits per pixel are read, with colour tables, run-length\n"
    "codes or bit-field masks; IIF keeps 24-bit colour, blue, green and red. An\n"
    "image whose alpha channel holds transparency is refused unless --drop-alpha\n"
    "is given. With several files a progress line shows on a terminal.\n"
    "Exit status: 0 success, 1 a conversion failed or info found a damaged file,\n"
    "2 usage error.\n";

// Returns the exit status so that a caller can report and leave in one statement. The text goes to
// standard error, as standard output may be carrying a converted file.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "iif: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

constexpr int kMaxThreads = vorlane::kMostThreads;
static_assert(kMaxThreads == 256, "the usage text and ParseThreads' three digits name the limit");

// A thread count: digits only, 0 to kMaxThreads.
bool ParseThreads(const std::string& text, int& threads) {
  // These tests also keep std::stoi from throwing: it gets one to three digits, never an empty
  // text or a number too large for int.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  threads = std::stoi(text);
  // "256" passes and "257" does not, but `threads` has been written by then, so its value counts
  // only when this returns true.
  return threads <= kMaxThreads;
}

// Used both to recognise a command line without a command word and to check its inputs one by one
// later, so the two agree on what a file name is.
bool IsConvertibleName(const std::string& name) {
  return HasExtension(name, ".bmp") || HasExtension(name, ".png") || HasExtension(name, ".iif");
}

// Whether the command line names files without a command word: its first
// argument that is not an option (nor an option's value) is a file ending in
// .bmp, .png or .iif.
bool NamesFilesAlone(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value of such an option is skipped with it: in "-o out.png photo.bmp" it is photo.bmp
    // that decides, not out.png.
    if (arg == "-o" || arg == "--output" || arg == "-j" || arg == "--threads" || arg == "--map") {
      ++i;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg != "--") continue;
    // The first argument that is no option settles the matter; later ones are not looked at here
    // but in ProgramMain's check of the inputs.
    return arg != "--" && IsConvertibleName(arg);
  }
  return false;
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    std::printf("%s\n%s", kUsage, kHelp);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("iif %s\n", IIF_VERSION);
    if (iif::PngSupported())
      std::printf("PNG files: read and written (%s)\n", iif::PngLibraryVersion().c_str());
    else
      std::printf("PNG files: not supported (built without libspng)\n");
    return kExitOk;
  }
  Options options;
  // Parsing starts behind the command word; without one, argument 1 is already an option or a file
  // and first goes back to 1.
  int first = 2;
  if (command == "compress") {
    options.command = Command::kCompress;
  } else if (command == "decompress") {
    options.command = Command::kDecompress;
  } else if (command == "info") {
    options.command = Command::kInfo;
  } else if (NamesFilesAlone(argc, argv)) {
    // No command word: the files say by their names what becomes of them.
    options.command = Command::kByName;
    first = 1;
  } else {
    // A file name with another extension ends up here as well: "iif notes.txt" is told that
    // notes.txt is an unknown command.
    return UsageError("unknown command '" + command + "'");
  }

  bool endOfOptions = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value an option takes: the next argument, not empty.
    const auto value = [&](std::string& into) {
      // Only a missing or empty value is refused. One that starts with a dash is taken as it
      // stands, which is what makes "-o -" work.
      if (i + 1 >= argc || !*argv[i + 1]) return false;
      // Moves the loop's own index, captured by reference, so that the value is not read again as
      // an argument.
      into = argv[++i];
      return true;
    };
    // Tested before the options, so that "-" counts as an input and everything behind "--" does
    // too, even a name that starts with a dash.
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(options.output)) return UsageError("option " + arg + " needs a file name");
    } else if (arg == "--map") {
      if (!value(options.map)) return UsageError("option --map needs a file name");
    } else if (arg == "-j" || arg == "--threads" || arg.rfind("-j", 0) == 0) {
      // The number may follow as its own argument or stick to the option: "-j 8" and "-j8" both
      // give "8". "--json" does not match the prefix test, as its second character is a dash.
      std::string count;
      if (arg == "-j" || arg == "--threads") {
        if (i + 1 >= argc) return UsageError("option " + arg + " needs a number of threads");
        count = argv[++i];
      } else {
        count = arg.substr(2);
      }
      // An empty count, which the branches above let through, is refused here along with signs,
      // letters and numbers above the limit.
      if (!ParseThreads(count, options.threads))
        return UsageError("invalid number of threads '" + count + "' (0 to " + std::to_string(kMaxThreads) + ")");
    } else if (arg == "-f" || arg == "--force") {
      options.force = true;
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "--drop-alpha") {
      options.dropAlpha = true;
    } else if (arg == "--eight-bit") {
      options.eightBit = true;
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      // Help takes effect where it stands: a mistake to its left has already ended the run with a
      // usage error.
      std::printf("%s\n%s", kUsage, kHelp);
      return kExitOk;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }

  // From here on there is at least one input, which the use of inputs[0] below relies on.
  if (options.inputs.empty()) return UsageError("no input file given");
  const bool info = options.command == Command::kInfo;
  if (info && (!options.output.empty() || options.recursive || options.verify || options.dropAlpha || options.eightBit))
    return UsageError("iif info takes --json, --map, -f and -j; -o, -r, --verify, --drop-alpha and --eight-bit are for conversions");
  if (!info && (options.json || !options.map.empty()))
    return UsageError("--json and --map are options of iif info");
  if (!options.map.empty()) {
    // Each file would draw its map to the same name, so one input is all that makes sense.
    if (options.inputs.size() > 1) return UsageError("--map draws one file, " + std::to_string(options.inputs.size()) + " were given");
    if (options.map == kStandardStream || options.inputs[0] == kStandardStream)
      return UsageError("--map needs a file to read and a file to write, not standard input or output");
  }
  if (!options.output.empty() && options.inputs.size() > 1)
    return UsageError("-o takes one input file, " + std::to_string(options.inputs.size()) + " were given");
  // A folder can yield many outputs for the one name, even when it is the only input.
  if (!options.output.empty() && options.recursive) return UsageError("-o takes one input file, not the files of a folder (-r)");
  for (const std::string& input : options.inputs) {
    // NamesFilesAlone judged only the first file, so the others are checked here: "iif a.bmp
    // notes.txt" gets this far and is refused. Standard input is refused too, having no extension
    // to go by.
    if (options.command == Command::kByName && !IsConvertibleName(input))
      return UsageError("cannot tell whether to compress or decompress '" + input + "'; name a command, or files ending in .bmp, .png or .iif");
    if (input != kStandardStream) continue;
    if (options.inputs.size() > 1) return UsageError("standard input (-) must be the only input");
    // Other outputs are named after their input, and a stream has no name. Info writes no
    // converted file and so needs none.
    if (!info && options.output.empty())
      return UsageError("reading standard input needs -o FILE (or -o - for standard output)");
  }
  return info ? RunInfo(options) : RunConversions(options);
}
