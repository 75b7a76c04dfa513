# Writes OUTPUT, a C++ source defining FUNCTION, which registers the embedded copies of FILES
# ('|'-separated absolute paths) with the shader library. Run as a script at build time by
# quenloft_embed_shaders(). Keys and texts are written as byte arrays, so any byte of a file
# survives unchanged.

if(NOT OUTPUT OR NOT FUNCTION)
  message(FATAL_ERROR "embedshaders.cmake: OUTPUT or FUNCTION not given")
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

set(content "// Generated at build time from the shader files (embedshaders.cmake); do not edit.
#include \"shaderlibrary.h\"

namespace {
${body}
// The list ends with a null pair.
const EmbeddedShaderFile files[] = {
${entries}\t{nullptr, nullptr},
};

} // namespace

// ${index} files.
void ${FUNCTION}() {
	static const bool registered = (registerEmbeddedShaderFiles(files), true);
	(void)registered;
}
")

file(WRITE "${OUTPUT}" "${content}")
