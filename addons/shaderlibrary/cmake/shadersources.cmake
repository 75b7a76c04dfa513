# Shader sources carried inside the program: the shader library's side of the build. A component
# that owns shaders embeds its own folder of them; the shader library only holds the table.
#
# quenloft_embed_shaders(target FUNCTION name DIRECTORIES dir...)
#   Adds to target a generated source holding the (key, text) list of every file in the given
#   directories (not recursive; hidden files and editor backups ~ are left out), and the
#   function `void name()` that hands that list to the shader library (once; later calls do
#   nothing). The component declares the function in a header of its own and calls it before it
#   loads a shader: an explicit call, so the linker keeps the list (a static initialiser in a
#   static library would be dropped). A key is the file's absolute path in the form the shader
#   library looks it up: lower case with backslash separators. A directory that does not exist
#   yet contributes nothing; files added to or removed from a directory are picked up by the
#   next build, without editing any CMake file (the glob is checked again at build time).
#
# quenloft_shader_source_path(target macro header)
#   Defines macro (PUBLIC) as the absolute path of header as it was at build time: the
#   component passes it to the shader library, which reads the component's shaders from
#   the directory beside it.

function(quenloft_embed_shaders target)
  # The generator beside this file (the function is called from the owners' folders).
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embedshaders.cmake)
  cmake_parse_arguments(E "" "FUNCTION" "DIRECTORIES" ${ARGN})
  if(NOT E_FUNCTION OR NOT E_DIRECTORIES)
    message(FATAL_ERROR "quenloft_embed_shaders(${target}): FUNCTION name and DIRECTORIES dir... are needed")
  endif()
  set(files "")
  foreach(directory ${E_DIRECTORIES})
    file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS "${directory}/*")
    foreach(path ${found})
      get_filename_component(name "${path}" NAME)
      if(NOT name MATCHES "^\\." AND NOT name MATCHES "~$")
        list(APPEND files "${path}")
      endif()
    endforeach()
  endforeach()
  list(SORT files)
  list(LENGTH files count)
  message(STATUS "Embedded shader sources of ${target}: ${count}")

  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embeddedshaders.cpp)
  # '|' separates the paths: a ';' would be split by the command line.
  string(REPLACE ";" "|" fileArgument "${files}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DFUNCTION=${E_FUNCTION}" "-DFILES=${fileArgument}"
            -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding ${count} shader sources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

function(quenloft_shader_source_path target macro header)
  get_filename_component(absolute "${header}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC ${macro}="${absolute}")
endfunction()
