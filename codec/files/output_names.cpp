// The names of outputs: beside the input, after its title.
#include "files/output_names.h"

#include "files/system.h"

namespace iif {
namespace {

// Scans back to just past the last separator: 0 for a bare name, path.size() when the path ends in
// one, which substr still accepts.
std::string::size_type NameStart(const std::string& path) {
  std::string::size_type start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return start;
}

std::string Beside(const std::string& path, const char* suffix) {
  // "pics/a.b.bmp" gives "pics/" + "a.b" + suffix; inputs that differ only in extension get the
  // same name.
  return path.substr(0, NameStart(path)) + FileTitle(path) + suffix;
}

}  // namespace

std::string FileTitle(const std::string& path) {
  const std::string name = path.substr(NameStart(path));
  const auto dot = name.find_last_of('.');
  // A leading dot counts too, so ".bmp" has an empty title.
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CompressedName(const std::string& bmpPath) { return Beside(bmpPath, "_Compressed.iif"); }
std::string DecompressedName(const std::string& iifPath) { return Beside(iifPath, "_Decompressed.bmp"); }

}  // namespace iif
