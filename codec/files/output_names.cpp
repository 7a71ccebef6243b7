// The names of outputs: beside the input, after its title.
#include "files/output_names.h"

namespace iif {
namespace {

// The index just past the last slash, or 0 for a bare name, so Beside then takes an empty folder.
std::string::size_type NameStart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string Beside(const std::string& path, const char* suffix) {
  return path.substr(0, NameStart(path)) + FileTitle(path) + suffix;
}

}  // namespace

// The folder goes first, so "a.b/c" gives "c"; "x.tar.gz" gives "x.tar", and ".bmp" gives an empty
// title.
std::string FileTitle(const std::string& path) {
  const std::string name = path.substr(NameStart(path));
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CompressedName(const std::string& bmpPath) { return Beside(bmpPath, "_Compressed.iif"); }
std::string DecompressedName(const std::string& iifPath) { return Beside(iifPath, "_Decompressed.bmp"); }

}  // namespace iif
