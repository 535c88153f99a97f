# Header-only libraries for the Windows build, taken from the host's Debian
# packages. Their own CMake configs would add /usr/include, whose C library
# headers must not reach the MinGW compiler; so only the library's own folder
# is linked into the build tree, and a small config stands in for the
# package's, for find_package(... CONFIG) in the project's CMake files.
set(_staged "${CMAKE_BINARY_DIR}/host-headers")
set(_configs "${CMAKE_BINARY_DIR}/host-configs")

# sdcard_stage_header_only(<package> <header folder in /usr/include> <target>)
function(sdcard_stage_header_only package folder target)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} not found: run scripts/setup.sh")
  endif()
  file(MAKE_DIRECTORY "${_staged}")
  if(NOT EXISTS "${_staged}/${folder}")
    file(CREATE_LINK "/usr/include/${folder}" "${_staged}/${folder}" SYMBOLIC)
  endif()
  set(dir "${_configs}/${package}")
  file(WRITE "${dir}/${package}Config.cmake"
"if(NOT TARGET ${target})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_staged}\")
endif()
")
  # Debian's version stands for any version asked for.
  file(WRITE "${dir}/${package}ConfigVersion.cmake"
"set(PACKAGE_VERSION \"\${PACKAGE_FIND_VERSION}\")
set(PACKAGE_VERSION_COMPATIBLE TRUE)
set(PACKAGE_VERSION_EXACT TRUE)
")
  set(${package}_DIR "${dir}" CACHE PATH "Stand-in config for the Windows build" FORCE)
endfunction()

sdcard_stage_header_only(CLI11 CLI CLI11::CLI11)
sdcard_stage_header_only(nlohmann_json nlohmann nlohmann_json::nlohmann_json)
