# Writes OUT, a C++ source holding the bytes of the file IN as egl_stub_image and its size.
file(READ ${IN} bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from the stand-in EGL library: its bytes, loaded from memory.\n#include <cstddef>\n"
  "extern const unsigned char egl_stub_image[] = {\n${bytes}\n};\nextern const std::size_t egl_stub_image_size = ${size};\n")
