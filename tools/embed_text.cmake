# cmake -DINPUT=file -DOUTPUT=file.inc -DNAME=kName -P embed_text.cmake
# Writes the bytes of INPUT as `constexpr char NAME[] = {...};` (no trailing
# NUL, so sizeof is the length), for a source file to include.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Made by the build from ${INPUT}; edit that file instead.\nconstexpr char ${NAME}[] = {\n    ${bytes}\n};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
