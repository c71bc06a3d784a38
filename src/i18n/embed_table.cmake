# Writes the English table into a C++ source as bytes, so that the program never reads it from disk.
# cmake -DINPUT=en.json -DOUTPUT=en_table.cpp -P embed_table.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from src/i18n/en.json by embed_table.cmake; do not edit.
#include \"i18n/en_table.h\"

namespace tolvix::i18n {

namespace {
const char kTable[${size} + 1] = {
    ${bytes}'\\0'};
}  // namespace

std::string_view english_table_json() { return std::string_view(kTable, ${size}); }

}  // namespace tolvix::i18n
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
