// iif: converts 24-bit bitmaps to IIF files and back.
//
//   iif compress IN.bmp... [-o OUT.iif] [-f] [--drop-alpha] [-j N] [-v] [-q]
//   iif decompress IN.iif... [-o OUT.bmp] [-f] [-j N] [-v] [-q]
//
// Without -o each output is written beside its input, named after the input's
// title; "-" is standard input or output. An existing output file is replaced
// only with -f. Exit status: 0 when every file converted, 1 when one failed, 2
// on a usage error.
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/output_names.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: iif compress IN.bmp... [-o OUT.iif] [-f] [--drop-alpha] [-j N] [-v] [-q]\n"
    "       iif decompress IN.iif... [-o OUT.bmp] [-f] [-j N] [-v] [-q]\n"
    "       iif --help | --version\n";

const char kHelp[] =
    "Converts uncompressed 24-bit BMP images to IIF files and back, losslessly.\n"
    "\n"
    "commands:\n"
    "  compress IN.bmp...    write each bitmap as IIF, beside it as TITLE_Compressed.iif\n"
    "  decompress IN.iif...  write each IIF file as a bitmap, beside it as TITLE_Decompressed.bmp\n"
    "\n"
    "  IN may be - for standard input (one input only, with -o).\n"
    "\n"
    "options:\n"
    "  -o, --output FILE     the output file (one input only); - for standard output\n"
    "  -f, --force           replace output files that exist\n"
    "      --drop-alpha      compress bitmaps with transparency without it\n"
    "  -j, --threads N       use N threads (1 to 256; 0, the default, one per core);\n"
    "                        the output is the same for every N\n"
    "  -v, --verbose         print one line per converted file\n"
    "  -q, --quiet           print no warnings, only errors\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "32-bit bitmaps are accepted; IIF keeps blue, green and red. One whose\n"
    "alpha channel holds transparency is refused unless --drop-alpha is given.\n"
    "Exit status: 0 success, 1 a conversion failed, 2 usage error.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "iif: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

struct Options {
  bool compress = true;
  std::vector<std::string> inputs;
  std::string output;
  int threads = 0;  // 0: one per core
  bool force = false;
  bool dropAlpha = false;
  bool verbose = false;
  bool quiet = false;
};

// "-" for an input or the output is standard input or standard output.
constexpr char kStandardStream[] = "-";

constexpr int kMaxThreads = CBlockCodec::kMostThreads;
static_assert(kMaxThreads == 256, "the usage text and ParseThreads' three digits name the limit");

// A thread count: digits only, 0 to kMaxThreads.
bool ParseThreads(const std::string& text, int& threads) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  threads = std::stoi(text);
  return threads <= kMaxThreads;
}

// The codec's message, with the option that gets past the refusal where one does.
void ReportFailure(const CBlockCodec& codec, const std::string& output) {
  const std::string& message = codec.LastError();
  switch (codec.LastFailure()) {
    case CBlockCodec::Failure::kOutputExists:
      std::fprintf(stderr, "iif: %s exists; use -f to replace it\n", output.c_str());
      return;
    case CBlockCodec::Failure::kTerminal:
      std::fprintf(stderr, "iif: %s; use -o FILE or redirect\n", message.c_str());
      return;
    case CBlockCodec::Failure::kTransparency:
      std::fprintf(stderr, "iif: %s; use --drop-alpha to convert without it\n", message.c_str());
      return;
    default:
      std::fprintf(stderr, "iif: %s\n", message.c_str());
  }
}

bool Convert(CBlockCodec& codec, const Options& options, const std::string& input) {
  const std::string output = !options.output.empty() ? options.output
                             : options.compress     ? iif::CompressedName(input)
                                                    : iif::DecompressedName(input);
  const int ok = options.compress ? codec.CompressFile(input.c_str(), output.c_str())
                                  : codec.DecompressFile(input.c_str(), output.c_str());
  if (!ok) {
    ReportFailure(codec, output);
    return false;
  }
  if (options.compress && codec.FourthChannel() == iif::FourthChannel::kNonZero && !options.dropAlpha &&
      !options.quiet)
    std::fprintf(stderr, "iif: %s: warning: 32-bit bitmap; its fourth channel is not kept\n", input.c_str());
  if (options.verbose) {
    // Beside the data, when the data goes to standard output.
    const bool toStdout = output == kStandardStream;
    const auto in = codec.InputSize(), out = codec.OutputSize();
    std::fprintf(toStdout ? stderr : stdout, "%s -> %s: %ju -> %ju bytes (%.1f%%)\n",
                 input == kStandardStream ? "standard input" : input.c_str(),
                 toStdout ? "standard output" : output.c_str(), static_cast<std::uintmax_t>(in),
                 static_cast<std::uintmax_t>(out),
                 in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0.0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    std::printf("%s\n%s", kUsage, kHelp);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("iif %s\n", IIF_VERSION);
    return kExitOk;
  }
  Options options;
  if (command == "compress")
    options.compress = true;
  else if (command == "decompress")
    options.compress = false;
  else
    return UsageError("unknown command '" + command + "'");

  bool endOfOptions = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return UsageError("option " + arg + " needs a file name");
      options.output = argv[++i];
      if (options.output.empty()) return UsageError("option " + arg + " needs a file name");
    } else if (arg == "-j" || arg == "--threads" || arg.rfind("-j", 0) == 0) {
      std::string value;
      if (arg == "-j" || arg == "--threads") {
        if (i + 1 >= argc) return UsageError("option " + arg + " needs a number of threads");
        value = argv[++i];
      } else {
        value = arg.substr(2);
      }
      if (!ParseThreads(value, options.threads))
        return UsageError("invalid number of threads '" + value + "' (0 to " + std::to_string(kMaxThreads) + ")");
    } else if (arg == "-f" || arg == "--force") {
      options.force = true;
    } else if (arg == "--drop-alpha") {
      options.dropAlpha = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%s\n%s", kUsage, kHelp);
      return kExitOk;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (options.inputs.empty()) return UsageError("no input file given");
  if (!options.output.empty() && options.inputs.size() > 1)
    return UsageError("-o takes one input file, " + std::to_string(options.inputs.size()) + " were given");
  for (const std::string& input : options.inputs) {
    if (input != kStandardStream) continue;
    if (options.inputs.size() > 1) return UsageError("standard input (-) must be the only input");
    if (options.output.empty()) return UsageError("reading standard input needs -o FILE (or -o - for standard output)");
  }

  // One codec for all the inputs, so that its threads and buffers are made once.
  CBlockCodec codec;
  codec.SetThreadCount(options.threads);
  codec.SetReplaceExisting(options.force);
  codec.SetDropAlpha(options.dropAlpha);
  codec.SetStandardStreams(true);
  bool allOk = true;
  for (const std::string& input : options.inputs) allOk = Convert(codec, options, input) && allOk;
  return allOk ? kExitOk : kExitFailed;
}
