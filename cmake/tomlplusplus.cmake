# toml++ (Debian's libtomlplusplus-dev), used header-only: the scene reader is its one
# translation unit, built with this project's flags, and no library is linked, so the Linux and
# the Windows builds parse alike and the programs need nothing beside them at run time.
#   TOML_EXCEPTIONS=0      a failed parse is a result, not an exception (the system has none)
#   TOML_FLOAT_CHARCONV=1  numbers through std::from_chars: correctly rounded and independent of
#                          the C library and the locale (the default goes through a stringstream)
#   TOML_ENABLE_FORMATTERS=0  nothing is written out as TOML
#   TOML_MAX_NESTED_VALUES=16  lists and inline tables nest at most 16 deep (a scene needs 3):
#                          the parser recurses per level, and at the default of 256 a nested
#                          input overflows a 1 MiB stack in the sanitizer build
find_path(VREL_TOMLPP_INCLUDE_DIR toml++/toml.h NO_CMAKE_FIND_ROOT_PATH)
if(NOT VREL_TOMLPP_INCLUDE_DIR)
  message(FATAL_ERROR "toml++ headers not found; run scripts/setup.sh (libtomlplusplus-dev)")
endif()

add_library(vrel_tomlplusplus INTERFACE)
target_compile_definitions(vrel_tomlplusplus INTERFACE
  TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0 TOML_FLOAT_CHARCONV=1 TOML_ENABLE_FORMATTERS=0
  TOML_MAX_NESTED_VALUES=16)
if(CMAKE_CROSSCOMPILING)
  # The headers come from the build machine's /usr/include, which must not go on a cross
  # compiler's include path (its C library headers would replace the target's): a directory of
  # the build tree holds a link to toml++'s own folder and nothing else.
  set(link_dir ${CMAKE_BINARY_DIR}/toml++-include)
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${VREL_TOMLPP_INCLUDE_DIR}/toml++ ${link_dir}/toml++ SYMBOLIC)
  target_include_directories(vrel_tomlplusplus SYSTEM INTERFACE ${link_dir})
elseif(NOT VREL_TOMLPP_INCLUDE_DIR STREQUAL "/usr/include")
  target_include_directories(vrel_tomlplusplus SYSTEM INTERFACE ${VREL_TOMLPP_INCLUDE_DIR})
endif()
