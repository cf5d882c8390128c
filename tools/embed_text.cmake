# Writes a C++ source holding one text file of the source tree as a std::string_view:
#   cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAMESPACE=NS -DNAME=NAME -DROOT=DIR -P embed_text.cmake
# Every byte is a hex escape, so nothing in the text can end the literal early; the literal's
# own NUL follows the view's last byte, for callers that want a C string.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
set(lines "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 64 chunk)
  string(REGEX REPLACE "(..)" "\\\\x\\1" chunk "${chunk}")
  string(APPEND lines "    \"${chunk}\"\n")
  math(EXPR at "${at} + 64")
endwhile()
if(lines STREQUAL "")
  set(lines "    \"\"\n")
endif()
file(RELATIVE_PATH shown "${ROOT}" "${INPUT}")
file(WRITE "${OUTPUT}" "// Generated from ${shown} by tools/embed_text.cmake; do not edit.
#include <string_view>

namespace ${NAMESPACE} {

extern const std::string_view ${NAME};
const std::string_view ${NAME}(
${lines}    , ${size});

}  // namespace ${NAMESPACE}
")
