# bytequill_add_image(): images made by bytequill-cli as steps of a build,
# rerun exactly when a file they read changed: the converter writes a
# dependency file (--depfile) that the build tool reads.
#
#   bytequill_add_image(TARGET name
#                       OUTPUTS [FORMAT:]file...
#                       [INPUTS file-or-option...]
#                       [OPTIONS option...])
#
# INPUTS are files (relative ones from the current source folder), and may
# hold the options that act on the INPUTs after them (--offset=0x8000,
# --place-at=..., -I binary). OUTPUTS are relative to the current build
# folder; FORMAT: (intel-hex:, binary:, ...) chooses a format where the
# extension does not. OPTIONS go before everything else (--crc=CRC-32,
# --fill=gaps, -q). TARGET is a target of ALL that stands for the outputs.
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "bytequill_add_image() needs CMake 3.20 or later")
endif()

if(NOT TARGET bytequill::cli)
  # The converter of the installed package this file belongs to, else one
  # on the PATH.
  get_filename_component(_bytequill_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  find_program(BYTEQUILL_CLI_EXECUTABLE bytequill-cli HINTS "${_bytequill_prefix}/bin")
  unset(_bytequill_prefix)
  if(BYTEQUILL_CLI_EXECUTABLE)
    add_executable(bytequill::cli IMPORTED)
    set_target_properties(bytequill::cli PROPERTIES IMPORTED_LOCATION "${BYTEQUILL_CLI_EXECUTABLE}")
  endif()
endif()

# The function keeps the policies in force where it is defined: Ninja's
# dependency files are taken relative to the build folder, whatever the
# calling project asks for.
cmake_policy(PUSH)
cmake_policy(SET CMP0116 NEW)
function(bytequill_add_image)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "INPUTS;OUTPUTS;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "bytequill_add_image: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET)
    message(FATAL_ERROR "bytequill_add_image: TARGET is missing")
  endif()
  if(NOT arg_OUTPUTS)
    message(FATAL_ERROR "bytequill_add_image(${arg_TARGET}): OUTPUTS is missing")
  endif()
  if(NOT TARGET bytequill::cli)
    message(FATAL_ERROR "bytequill_add_image(${arg_TARGET}): bytequill-cli was not found")
  endif()

  set(operands)
  set(inputs)
  foreach(input IN LISTS arg_INPUTS)
    if(input MATCHES "^-")
      list(APPEND operands "${input}")
    else()
      cmake_path(ABSOLUTE_PATH input BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
                 OUTPUT_VARIABLE path)
      list(APPEND operands "${path}")
      list(APPEND inputs "${path}")
    endif()
  endforeach()

  set(outputs)
  set(output_options)
  set(output_folders)
  foreach(output IN LISTS arg_OUTPUTS)
    set(format "")
    # FORMAT:PATH, but not a drive letter (C:/...).
    if(output MATCHES "^([a-z][a-z0-9-]+):(.+)$")
      set(format "${CMAKE_MATCH_1}:")
      set(output "${CMAKE_MATCH_2}")
    endif()
    cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
               OUTPUT_VARIABLE path)
    list(APPEND outputs "${path}")
    list(APPEND output_options -o "${format}${path}")
    cmake_path(GET path PARENT_PATH folder)
    list(APPEND output_folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES output_folders)

  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.bytequill.d")
  add_custom_command(
    OUTPUT ${outputs}
    # Ninja makes the outputs' folders itself; Make does not.
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_folders}
    COMMAND bytequill::cli ${arg_OPTIONS} "--depfile=${depfile}" ${output_options} ${operands}
    DEPENDS ${inputs}
    DEPFILE "${depfile}"
    COMMENT "Making ${arg_TARGET} with bytequill-cli"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
endfunction()
cmake_policy(POP)
