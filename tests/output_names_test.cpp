/*
 * Checks the title and the two output names derived from an input path against a table of literal
 * answers. Each path goes through all three functions independently.
 */
#include "files/output_names.h"

#include <gtest/gtest.h>

namespace {

// Just the last extension is dropped, so photo.small.bmp keeps photo.small. A dot in a directory
// does not count: /data/v1.2/scan has the title scan, and an existing _Compressed suffix is kept.
TEST(OutputNames, TitleAndOutputNames) {
  struct Case {
    const char* input;
    const char* title;
    const char* compressed;
    const char* decompressed;
  } cases[] = {
      {"photo.bmp", "photo", "photo_Compressed.iif", "photo_Decompressed.bmp"},
      {"/home/ann/photo.bmp", "photo", "/home/ann/photo_Compressed.iif", "/home/ann/photo_Decompressed.bmp"},
      {"shots/photo.small.bmp", "photo.small", "shots/photo.small_Compressed.iif", "shots/photo.small_Decompressed.bmp"},
      {"readme", "readme", "readme_Compressed.iif", "readme_Decompressed.bmp"},
      {"/data/v1.2/scan", "scan", "/data/v1.2/scan_Compressed.iif", "/data/v1.2/scan_Decompressed.bmp"},
      {"/data/v1.2/photo_Compressed.iif", "photo_Compressed", "/data/v1.2/photo_Compressed_Compressed.iif",
       "/data/v1.2/photo_Compressed_Decompressed.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(iif::FileTitle(c.input), c.title);
    EXPECT_EQ(iif::CompressedName(c.input), c.compressed);
    EXPECT_EQ(iif::DecompressedName(c.input), c.decompressed);
  }
}

}  // namespace
