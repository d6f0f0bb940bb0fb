# Writes a C++ source that holds each documentation page as a byte array.
# Run as: cmake -DROOT=<source dir> -DPAGES=<a,b,...> -DOUTPUT=<file> -P embed_pages.cmake
string(REPLACE "," ";" pages "${PAGES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(page IN LISTS pages)
  file(READ "${ROOT}/${page}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(APPEND arrays "const unsigned char kPage${index}[] = {${bytes}0x00};\n")
  string(APPEND entries "      {\"${page}\", std::string_view(reinterpret_cast<const char*>(kPage${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from docs/*.md by cmake/embed_pages.cmake; do not edit.
#include \"docs/bundled_pages.h\"

namespace vesk {
namespace {

${arrays}
}  // namespace

std::vector<PageSource> bundled_page_sources() {
  return {
${entries}  };
}

}  // namespace vesk
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
