// The viewer test's picture and its search in a screenshot.
//
//   find_picture make PICTURE.iif PICTURE.ppm
//     writes the test picture as an IIF file (through the codec) and as a
//     binary PPM, the reference for the search;
//   find_picture find SCREENSHOT.ppm PICTURE.ppm
//     prints "X Y", where the picture stands in the screenshot pixel for
//     pixel, and exits 0; exits 1 when it is nowhere, 2 on a bad file.
//
// The picture, 128 x 96, holds a gradient, flat colours, a checkerboard and
// a block of noise, so that it cannot be found by chance and a viewer that
// shows it scaled, shifted or with any pixel wrong does not pass.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vorlane/iif.hpp"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows from the top
  const std::uint8_t* At(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

Image TestPicture() {
  Image image{128, 96, std::vector<std::uint8_t>(128 * 96 * 3)};
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.rgb[(std::size_t(y) * image.width + x) * 3];
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      if (x >= 80 && x < 112 && y >= 8 && y < 40) {  // noise
        p[0] = std::uint8_t(state), p[1] = std::uint8_t(state >> 8), p[2] = std::uint8_t(state >> 16);
      } else if (x >= 8 && x < 56 && y >= 8 && y < 40) {  // checkerboard of 8-pixel squares
        const bool light = (x / 8 + y / 8) % 2 == 0;
        p[0] = light ? 240 : 30, p[1] = light ? 230 : 60, p[2] = light ? 40 : 150;
      } else if (y >= 64) {  // flat colours side by side
        static const std::uint8_t kColours[4][3] = {{220, 40, 40}, {40, 180, 70}, {40, 70, 220}, {250, 250, 250}};
        const std::uint8_t* c = kColours[x / 32];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else {  // gradient
        p[0] = std::uint8_t(2 * x), p[1] = std::uint8_t(4 * y), p[2] = std::uint8_t(255 - 2 * x);
      }
    }
  return image;
}

bool ReadPpm(const std::string& path, Image& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic != "P6") return false;
  int values[3];
  for (int& value : values) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    if (!(in >> value)) return false;
  }
  if (values[2] != 255 || values[0] <= 0 || values[1] <= 0 || values[0] > 1 << 14 || values[1] > 1 << 14) return false;
  in.get();  // the one whitespace byte before the pixels
  image.width = values[0], image.height = values[1];
  image.rgb.resize(std::size_t(image.width) * image.height * 3);
  return bool(in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size())));
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  return bool(out.write(bytes.data(), std::streamsize(bytes.size())));
}

int Make(const std::string& iifPath, const std::string& ppmPath) {
  const Image picture = TestPicture();
  vorlane::Codec codec;
  std::vector<std::uint8_t> file;
  if (codec.Encode({picture.rgb.data(), picture.width, picture.height, picture.width * 3, vorlane::ChannelOrder::kRgb},
                   file) != vorlane::Error::kNone) {
    std::cerr << "find_picture: " << codec.LastMessage() << "\n";
    return 2;
  }
  std::ostringstream ppm;
  ppm << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  ppm.write(reinterpret_cast<const char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
  if (!WriteFile(iifPath, std::string(file.begin(), file.end())) || !WriteFile(ppmPath, ppm.str())) {
    std::cerr << "find_picture: cannot write " << iifPath << " or " << ppmPath << "\n";
    return 2;
  }
  return 0;
}

bool StandsAt(const Image& shot, const Image& picture, int left, int top) {
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* a = shot.At(left + x, top + y);
      const std::uint8_t* b = picture.At(x, y);
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
    }
  return true;
}

int Find(const std::string& shotPath, const std::string& picturePath) {
  Image shot, picture;
  if (!ReadPpm(shotPath, shot) || !ReadPpm(picturePath, picture)) {
    std::cerr << "find_picture: " << shotPath << " or " << picturePath << " is no binary 8-bit PPM\n";
    return 2;
  }
  for (int top = 0; top + picture.height <= shot.height; ++top)
    for (int left = 0; left + picture.width <= shot.width; ++left)
      if (StandsAt(shot, picture, left, top)) {
        std::cout << left << " " << top << "\n";
        return 0;
      }
  std::cerr << "find_picture: the " << picture.width << " x " << picture.height << " picture is nowhere in the "
            << shot.width << " x " << shot.height << " screenshot\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 4 && command == "make") return Make(argv[2], argv[3]);
  if (argc == 4 && command == "find") return Find(argv[2], argv[3]);
  std::cerr << "usage: find_picture make PICTURE.iif PICTURE.ppm | find SCREENSHOT.ppm PICTURE.ppm\n";
  return 2;
}
