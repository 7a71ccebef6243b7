// Whole-file reading and writing for the codec's file operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace iif {

// Reads the whole file. On failure returns false and sets `error` to the reason.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Writes `bytes` to a new temporary file beside `path` and renames it over
// `path` once complete, so a failure leaves neither a partial file nor the
// temporary one, and any file already at `path` untouched. The file gets the
// permissions a plain create gives. On failure returns false and sets `error`.
bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace iif
