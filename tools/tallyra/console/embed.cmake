# Writes OUT, a source file holding each file of the folder ASSETS as bytes, with its path and type.
#   cmake -DASSETS=<folder> -DOUT=<file.cpp> -P embed.cmake
file(GLOB files RELATIVE ${ASSETS} ${ASSETS}/*)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  file(READ ${ASSETS}/${f} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  if(f MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(f MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(f MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(f MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND body "const char a${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"/${f}\", \"${type}\", std::string_view(a${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Made by embed.cmake from the console's assets; not edited by hand.
#include <algorithm>
#include <stdexcept>
#include <string>

#include \"assets.hpp\"

namespace tallyra::cli::console {
namespace {
${body}
const Asset kAssets[] = {
${table}};
}  // namespace

std::span<const Asset> assets() {
    return kAssets;
}

const Asset& asset(std::string_view path) {
    for (const Asset& a : kAssets)
        if (path == a.path) return a;
    throw std::logic_error(\"the console was built without \" + std::string(path));
}

}  // namespace tallyra::cli::console
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
