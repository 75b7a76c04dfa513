# Writes OUTPUT, a C++ source defining the embedded shader list, from FILES ('|'-separated
# absolute paths). Run as a script at build time by quenloft_embed_shader_directories().
# Keys and texts are written as byte arrays, so any byte of a file survives unchanged.

if(NOT OUTPUT)
  message(FATAL_ERROR "embedshaders.cmake: OUTPUT not given")
endif()
string(REPLACE "|" ";" files "${FILES}")

# "0x41,0x42," for each byte of the text, then the terminating zero.
function(byte_array text_hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${text_hex}")
  set(${out} "${bytes}0" PARENT_SCOPE)
endfunction()

set(body "")
set(entries "")
set(index 0)
foreach(path ${files})
  string(REPLACE "/" "\\" key "${path}")
  string(TOLOWER "${key}" key)
  file(READ "${path}" text HEX)
  string(HEX "${key}" keyHex)
  string(TOLOWER "${keyHex}" keyHex)
  byte_array("${keyHex}" keyBytes)
  byte_array("${text}" textBytes)
  string(APPEND body "// ${path}\nconst char key${index}[] = {${keyBytes}};\nconst char text${index}[] = {${textBytes}};\n")
  string(APPEND entries "\t{key${index}, text${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from the shader files (cmake/embedshaders.cmake); do not edit.
#include \"embeddedshaderfiles.h\"

namespace {
${body}} // namespace

// One entry more than there are files: the list ends with a null pair.
const EmbeddedShaderFile embeddedShaderFiles[] = {
${entries}\t{nullptr, nullptr},
};
const size_t embeddedShaderFileCount = ${index};
")

file(WRITE "${OUTPUT}" "${content}")
