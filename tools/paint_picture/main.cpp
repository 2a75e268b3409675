// paint_picture OUTPUT_PATH: writes the intro's title picture as a PCX file.
#include <cstdio>
#include <exception>
#include <fstream>

#include "scene.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_PATH\n", argv[0]);
    return 2;
  }
  try {
    // The picture is complete in memory before the file is opened, so an exception while painting
    // leaves an existing output untouched.
    const auto bytes = paint::paint_title_pcx();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes buffered bytes, so a late write error still shows in the
    // stream state.
    out.close();
    if (!out) {
      std::fprintf(stderr, "paint_picture: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "paint_picture: %s\n", e.what());
    return 1;
  }
  return 0;
}
