// How a converted file is named: beside its input, after the input's title.
#pragma once

#include <string>

namespace iif {

// The file's name without its folder, cut before the name's last "."; a name
// without a "." is its own title. Dots in folder names do not count.
std::string FileTitle(const std::string& path);

// The input's folder (as written in `path`, empty for a bare name) followed by
// its title and "_Compressed.iif" or "_Decompressed.bmp".
std::string CompressedName(const std::string& bmpPath);
std::string DecompressedName(const std::string& iifPath);

}  // namespace iif
