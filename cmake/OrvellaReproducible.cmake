# What makes the binaries and debug files of the mingw-w64 build the same
# bytes for one commit, built in any folder at any time
# (packaging/README.md, "Reproducible packages").
#
# - The source date (cmake/OrvellaSourceDate.cmake) reaches every link as
#   SOURCE_DATE_EPOCH (cmake/reproducible_link.py), which GNU ld writes as
#   the COFF header's and the export directory's TimeDateStamp instead of
#   the time of the link.
# - The folders of the machine that builds it are written under fixed names
#   in the debug data and in __FILE__: the source folder as /orvella/source,
#   the build folder as /orvella/build, the dependency prefix
#   (ORVELLA_DEPS_PREFIX) as /orvella/deps, plugin source folder N of
#   ORVELLA_PLUGIN_SOURCES as /orvella/plugin-sources/N-NAME (as its build
#   folder is named), each also by its real path where a symbolic link
#   leads to it. A folder inside another is mapped after it: GCC applies
#   the last map that matches.
# - Debug data is DWARF 4, the version every debugger and addr2line read.
#
# Provides:
#   orvella_add_debug_records(DIRECTORY)
#       gives every executable and library defined in DIRECTORY and below a
#       CodeView record naming its PDB file (NAME.pdb, without folder) and
#       writes that file beside the binary, where no install rule takes it.
#       ld derives the PDB's GUID from the image, so it is the same for the
#       same bytes; the rest of the PDB (its signature, the folders in it)
#       is made so after each link (cmake/reproducible_link.py).
include(OrvellaSourceDate)
if(NOT MINGW)
  return()
endif()

set(c_or_cxx $<COMPILE_LANGUAGE:C,CXX>)
add_compile_options($<${c_or_cxx}:-gdwarf-4>)

set(ORVELLA_PREFIX_MAPS)
# Maps |folder| as given and, when it is reached through a symbolic link,
# as the link resolves: CMake finds some files (a package's headers) by
# their real path.
macro(orvella_map_prefix folder name)
  get_filename_component(mapped "${folder}" ABSOLUTE)
  get_filename_component(real "${folder}" REALPATH)
  foreach(form IN ITEMS "${mapped}" "${real}")
    if(NOT "${form}=${name}" IN_LIST ORVELLA_PREFIX_MAPS)
      add_compile_options("$<${c_or_cxx}:-ffile-prefix-map=${form}=${name}>")
      list(APPEND ORVELLA_PREFIX_MAPS --map "${form}=${name}")
    endif()
  endforeach()
endmacro()
orvella_map_prefix("${PROJECT_SOURCE_DIR}" /orvella/source)
if(ORVELLA_DEPS_PREFIX)
  orvella_map_prefix("${ORVELLA_DEPS_PREFIX}" /orvella/deps)
endif()
orvella_map_prefix("${PROJECT_BINARY_DIR}" /orvella/build)
set(index 0)
foreach(folder IN LISTS ORVELLA_PLUGIN_SOURCES)
  math(EXPR index "${index} + 1")
  get_filename_component(name "${folder}" NAME)
  orvella_map_prefix("${folder}" /orvella/plugin-sources/${index}-${name})
endforeach()

# Every link through reproducible_link.py: the source date in ld's
# environment, and the PDB it writes normalized.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(launcher "${Python3_EXECUTABLE}"
             "${CMAKE_CURRENT_LIST_DIR}/reproducible_link.py"
             --date ${ORVELLA_SOURCE_DATE_EPOCH} ${ORVELLA_PREFIX_MAPS} --)
set(CMAKE_C_LINKER_LAUNCHER ${launcher})
set(CMAKE_CXX_LINKER_LAUNCHER ${launcher})

function(orvella_add_debug_records directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set(name "$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>")
      set(pdb "$<TARGET_FILE_DIR:${target}>/${name}.pdb")
      # -Xlinker passes the path whole: -Wl, (CMake's LINKER:) would split
      # it at a comma of the build folder's path.
      target_link_options(${target} PRIVATE "SHELL:-Xlinker \"--pdb=${pdb}\"")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    orvella_add_debug_records(${subdirectory})
  endforeach()
endfunction()
