# Writes a C++ source that holds a file's bytes as an array:
#   cmake -DIN=<file> -DOUT=<source> -DNAME=<identifier> -P embed_bytes.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN} by cmake/embed_bytes.cmake.\n#include <cstddef>\n#include <cstdint>\n\nnamespace kelpin {\nextern const std::uint8_t ${NAME}[];\nextern const std::size_t ${NAME}Size;\nconst std::uint8_t ${NAME}[] = {${body}};\nconst std::size_t ${NAME}Size = ${size};\n}  // namespace kelpin\n")
file(RENAME "${OUT}.tmp" "${OUT}")
