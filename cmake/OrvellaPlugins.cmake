# The app's plugin modules: the rows of plugin_api/plugin_table.cmake whose
# plugin lives in a module of its own, and where the build takes each one.
#
# By default: our stand-in modules (standin/plugins, built here). Otherwise
# (Windows builds only; with or without an outside engine) every module
# comes from exactly one of:
#   ORVELLA_PLUGINS_DIR     a folder holding MODULE.dll and its import library
#                           (MODULE.lib, the only form an MSVC build takes,
#                           or libMODULE.dll.a / MODULE.dll.a); a mingw build
#                           with only the DLL makes one from its exports
#   ORVELLA_PLUGIN_SOURCES  a list of plugin source folders, each a CMake
#                           project defining the shared library target named
#                           after its module; built here with the host's
#                           compiler and flags. Written as plugins of the UI
#                           engine's ecosystem usually are, it may call
#                           apply_standard_settings(TARGET) (defined here);
#                           it links flutter_windows and orvella_engine_api,
#                           and one that links that ecosystem's flutter or
#                           flutter_wrapper_plugin is stopped, naming them
# A module missing from both, one named by both, a source folder that
# defines no module of the table, or a prebuilt module that does not export
# its entry point stops the configuration with a message naming it.
#
# Provides:
#   ORVELLA_PLUGIN_TABLE            the table's rows (plugin_table.cmake)
#   ORVELLA_PLUGIN_MODULES          the module names in table order; each is
#                                   a target of that name: a stand-in, an
#                                   IMPORTED SHARED target over the outside
#                                   DLL, or the plugin source's own target
#   ORVELLA_PLUGIN_ENTRY_POINT_<m>  module m's entry point
#   ORVELLA_PLUGIN_REGISTRAR_<m>    module m's registrar name
#   ORVELLA_STANDIN_PLUGINS         TRUE when the modules are our stand-ins
#   ORVELLA_PLUGINS_ORIGIN          where the modules come from, in words
#   orvella_add_plugin_modules(TARGET)
#                                   links TARGET against every module and
#                                   puts the outside DLLs beside it

set(ORVELLA_PLUGINS_DIR "" CACHE PATH
    "Folder of the app's prebuilt plugin modules: MODULE.dll and its import library for each (empty: stand-ins, or ORVELLA_PLUGIN_SOURCES)")
set(ORVELLA_PLUGIN_SOURCES "" CACHE STRING
    "List of plugin source folders, each a CMake project defining the shared library target named after its module")

include(${CMAKE_CURRENT_LIST_DIR}/../plugin_api/plugin_table.cmake)

# Splits one row of the table into its registrar name, entry point and
# module.
function(orvella_plugin_row row registrar entry_point module)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 value)
  set(${registrar} ${value} PARENT_SCOPE)
  list(GET fields 1 value)
  set(${entry_point} ${value} PARENT_SCOPE)
  list(GET fields 2 value)
  set(${module} ${value} PARENT_SCOPE)
endfunction()

set(ORVELLA_PLUGIN_MODULES)
foreach(row IN LISTS ORVELLA_PLUGIN_TABLE)
  orvella_plugin_row("${row}" registrar entry_point module)
  if(NOT module MATCHES "^\\(")
    list(APPEND ORVELLA_PLUGIN_MODULES ${module})
    set(ORVELLA_PLUGIN_ENTRY_POINT_${module} ${entry_point})
    set(ORVELLA_PLUGIN_REGISTRAR_${module} ${registrar})
  endif()
endforeach()

# Plugins of the UI engine's ecosystem call apply_standard_settings(TARGET)
# in their CMakeLists.txt, a function that their app's build defines. A
# plugin source folder here already gets the host's compiler and flags, so
# this one gives the target only what the host's own code has beyond them:
# C++17. (Warnings stay warnings, as for all plugin code.)
if(NOT COMMAND apply_standard_settings)
  function(apply_standard_settings target)
    target_compile_features(${target} PUBLIC cxx_std_17)
  endfunction()
endif()

# The targets such plugins link in their app's build, which this build does
# not have, with what a plugin links here instead.
set(ORVELLA_FOREIGN_PLUGIN_TARGETS flutter flutter_wrapper_plugin
    flutter_wrapper_app)
string(CONCAT ORVELLA_PLUGIN_LINKS_HERE
  "here a plugin links flutter_windows (the engine library) and "
  "orvella_engine_api (its C interface, engine_api/flutter_windows_api.h); "
  "a plugin that uses the engine's C++ client wrapper builds its sources in "
  "its own folder")

# Stops the configuration when a target that |folder| defines links one of
# ORVELLA_FOREIGN_PLUGIN_TARGETS: the link would otherwise fail later, as
# a library file of that name that cannot be found.
function(orvella_check_plugin_links folder binary_folder)
  set(folders "${binary_folder}")
  while(folders)
    list(POP_FRONT folders current)
    get_property(targets DIRECTORY "${current}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(links ${target} LINK_LIBRARIES)
      foreach(link IN LISTS links)
        if(link IN_LIST ORVELLA_FOREIGN_PLUGIN_TARGETS AND NOT TARGET ${link})
          message(FATAL_ERROR
            "ORVELLA_PLUGIN_SOURCES: ${folder} links ${target} against "
            "${link}, a target of the UI engine's own app build, which "
            "this build does not have: ${ORVELLA_PLUGIN_LINKS_HERE} "
            "(README, \"Your plugin modules\").")
        endif()
      endforeach()
    endforeach()
    get_property(children DIRECTORY "${current}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
  endwhile()
endfunction()

# Adds |folder| (a plugin source project) to the build with the host's
# compiler and flags, warnings included but never as errors: the plugin's
# code is not ours to hold to that rule.
function(orvella_add_plugin_source folder binary_folder)
  get_directory_property(options COMPILE_OPTIONS)
  set(lenient ${options})
  list(FILTER lenient EXCLUDE REGEX "(-Werror|/WX)")
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${lenient}")
  add_subdirectory("${folder}" "${binary_folder}")
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  orvella_check_plugin_links("${folder}" "${binary_folder}")
endfunction()

# Adds every folder of ORVELLA_PLUGIN_SOURCES and stores in |out| the
# modules they define. Each module target is made to produce MODULE.dll
# (mingw would otherwise name it libMODULE.dll).
function(orvella_add_plugin_sources out)
  set(defined)
  set(index 0)
  foreach(folder IN LISTS ORVELLA_PLUGIN_SOURCES)
    get_filename_component(folder "${folder}" ABSOLUTE)
    if(NOT EXISTS "${folder}/CMakeLists.txt")
      message(FATAL_ERROR "ORVELLA_PLUGIN_SOURCES names ${folder}, which "
                          "holds no CMakeLists.txt.")
    endif()
    math(EXPR index "${index} + 1")
    get_filename_component(name "${folder}" NAME)
    orvella_add_plugin_source("${folder}"
      "${CMAKE_BINARY_DIR}/plugin-sources/${index}-${name}")
    set(found)
    foreach(module IN LISTS ORVELLA_PLUGIN_MODULES)
      if(TARGET ${module} AND NOT module IN_LIST defined)
        get_target_property(type ${module} TYPE)
        if(NOT type STREQUAL "SHARED_LIBRARY")
          message(FATAL_ERROR "ORVELLA_PLUGIN_SOURCES: ${folder} defines "
                              "${module} as a ${type}; a plugin module is a "
                              "shared library.")
        endif()
        set_target_properties(${module} PROPERTIES PREFIX ""
                              OUTPUT_NAME ${module})
        list(APPEND found ${module})
      endif()
    endforeach()
    if(NOT found)
      list(JOIN ORVELLA_PLUGIN_MODULES ", " names)
      message(FATAL_ERROR "ORVELLA_PLUGIN_SOURCES names ${folder}, which "
                          "defines no plugin module of the app's list (a "
                          "shared library target named after its module: "
                          "${names}).")
    endif()
    list(APPEND defined ${found})
    message(STATUS "orvella: plugin module(s) ${found} built from ${folder}")
  endforeach()
  set(${out} ${defined} PARENT_SCOPE)
endfunction()

# Stops the configuration when |dll| does not export |entry_point|, where
# the toolchain can read the export table (objdump for GNU and LLVM
# toolchains, dumpbin for MSVC).
function(orvella_require_export dll entry_point)
  if(MSVC)
    get_filename_component(tools "${CMAKE_LINKER}" DIRECTORY)
    find_program(ORVELLA_DUMPBIN dumpbin HINTS "${tools}")
    set(tool "${ORVELLA_DUMPBIN}")
    set(option /exports)
  else()
    set(tool "${CMAKE_OBJDUMP}")
    set(option -p)
  endif()
  if(NOT tool)
    message(STATUS "orvella: no tool to read the exports of ${dll}; its "
                   "entry point ${entry_point} is not checked")
    return()
  endif()
  execute_process(COMMAND "${tool}" ${option} "${dll}" OUTPUT_VARIABLE listing
                  ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${tool} could not read the exports of ${dll}:\n"
                        "${errors}")
  endif()
  # Only the export table's names: GNU objdump lists them below
  # "[Ordinal/Name Pointer] Table", llvm-objdump below "Export Table:",
  # dumpbin below "ordinal hint".
  string(REGEX MATCH
    "(\\[Ordinal/Name Pointer\\] Table|Export Table:|ordinal +hint).*"
    exports "${listing}")
  if(NOT exports MATCHES "(\\]| |\t)${entry_point}[ \t]*(=[^\n]*)?\r?\n")
    message(FATAL_ERROR
      "ORVELLA_PLUGINS_DIR: ${dll} does not export ${entry_point}, the "
      "entry point the host calls; this is not the module the app's plugin "
      "list expects.")
  endif()
endfunction()

# Stops the configuration naming every module in |missing| (neither in
# ORVELLA_PLUGINS_DIR nor built from ORVELLA_PLUGIN_SOURCES) at once, so
# that one configure run shows all that a folder lacks. The first sentence
# names the first of them.
function(orvella_report_missing_modules missing)
  list(GET missing 0 first)
  set(first_entry ${ORVELLA_PLUGIN_ENTRY_POINT_${first}})
  list(LENGTH missing count)
  set(listing)
  foreach(module IN LISTS missing)
    string(APPEND listing
      "\n  ${module}.dll (entry point ${ORVELLA_PLUGIN_ENTRY_POINT_${module}})")
  endforeach()
  if(ORVELLA_PLUGINS_DIR)
    string(CONCAT message
      "ORVELLA_PLUGINS_DIR (${ORVELLA_PLUGINS_DIR}) has no ${first}.dll, the "
      "module of the entry point ${first_entry}. It must hold every plugin "
      "module of the app's list that ORVELLA_PLUGIN_SOURCES does not build")
  else()
    string(CONCAT message
      "No ${first}.dll (entry point ${first_entry}): ORVELLA_PLUGIN_SOURCES "
      "defines no such module and ORVELLA_PLUGINS_DIR is not set. Every "
      "plugin module of the app's list comes from one of the two")
  endif()
  message(FATAL_ERROR "${message}; ${count} missing:${listing}")
endfunction()

# Every module not in |from_sources| from ORVELLA_PLUGINS_DIR, as an
# IMPORTED SHARED target. All modules are checked before any target is
# made, so that a faulty folder leaves nothing half-configured.
function(orvella_import_plugin_modules from_sources)
  set(dir "${ORVELLA_PLUGINS_DIR}")
  set(wanted)
  set(missing)
  foreach(module IN LISTS ORVELLA_PLUGIN_MODULES)
    set(entry_point ${ORVELLA_PLUGIN_ENTRY_POINT_${module}})
    set(dll "${dir}/${module}.dll")
    if(module IN_LIST from_sources)
      if(dir AND EXISTS "${dll}")
        message(FATAL_ERROR
          "${module} is named twice: ORVELLA_PLUGINS_DIR holds ${dll} and a "
          "folder of ORVELLA_PLUGIN_SOURCES defines it. Each plugin module "
          "comes from one of the two; remove the other.")
      endif()
    elseif(NOT dir OR NOT EXISTS "${dll}")
      list(APPEND missing ${module})
    else()
      list(APPEND wanted ${module})
    endif()
  endforeach()
  if(missing)
    orvella_report_missing_modules("${missing}")
  endif()
  foreach(module IN LISTS wanted)
    orvella_require_export("${dir}/${module}.dll"
                           ${ORVELLA_PLUGIN_ENTRY_POINT_${module}})
  endforeach()

  foreach(module IN LISTS wanted)
    orvella_find_import_library(ORVELLA_PLUGINS_DIR "${dir}" ${module}.dll
      ${module}.lib ${CMAKE_BINARY_DIR}/plugin-import import_library)
    add_library(${module} SHARED IMPORTED GLOBAL)
    set_target_properties(${module} PROPERTIES
      IMPORTED_LOCATION "${dir}/${module}.dll"
      IMPORTED_IMPLIB "${import_library}")
    # The DLL is copied beside the executable at build time; a new one in
    # the folder reconfigures (its import library may have changed).
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
                 CMAKE_CONFIGURE_DEPENDS "${dir}/${module}.dll")
  endforeach()
endfunction()

if(ORVELLA_PLUGINS_DIR OR ORVELLA_PLUGIN_SOURCES)
  if(NOT WIN32)
    message(FATAL_ERROR "ORVELLA_PLUGINS_DIR and ORVELLA_PLUGIN_SOURCES need "
                        "the Windows build: the plugin modules are Windows "
                        "DLLs.")
  endif()
  if(ORVELLA_PLUGINS_DIR)
    get_filename_component(ORVELLA_PLUGINS_DIR "${ORVELLA_PLUGINS_DIR}"
                           ABSOLUTE)
    if(NOT IS_DIRECTORY "${ORVELLA_PLUGINS_DIR}")
      message(FATAL_ERROR "ORVELLA_PLUGINS_DIR (${ORVELLA_PLUGINS_DIR}) is "
                          "not a folder. It must hold MODULE.dll and its "
                          "import library for every plugin module.")
    endif()
  endif()
  set(ORVELLA_STANDIN_PLUGINS FALSE)
  orvella_add_plugin_sources(modules_from_sources)
  orvella_import_plugin_modules("${modules_from_sources}")
  if(ORVELLA_PLUGINS_DIR AND modules_from_sources)
    set(ORVELLA_PLUGINS_ORIGIN
        "plugins from ${ORVELLA_PLUGINS_DIR} and from sources")
  elseif(ORVELLA_PLUGINS_DIR)
    set(ORVELLA_PLUGINS_ORIGIN "plugins from ${ORVELLA_PLUGINS_DIR}")
  else()
    set(ORVELLA_PLUGINS_ORIGIN "plugins from sources")
  endif()
  message(STATUS "orvella: ${ORVELLA_PLUGINS_ORIGIN}; no stand-in plugin "
                 "module is built")
else()
  set(ORVELLA_STANDIN_PLUGINS TRUE)
  set(ORVELLA_PLUGINS_ORIGIN "stand-in plugins")
endif()
foreach(module IN LISTS ORVELLA_PLUGIN_MODULES)
  if(ORVELLA_STANDIN_PLUGINS)
    set(origin "the stand-in built here")
  elseif(module IN_LIST modules_from_sources)
    get_target_property(folder ${module} SOURCE_DIR)
    set(origin "the plugin source folder ${folder}, built here")
  else()
    set(origin "${ORVELLA_PLUGINS_DIR}/${module}.dll")
  endif()
  orvella_binary_origin(${module}.dll "${origin}")
endforeach()

# Links |target| against every plugin module and, on every build, copies
# the prebuilt outside modules beside it (ORVELLA_BIN_DIR) unchanged; the
# modules built here are built there already.
function(orvella_add_plugin_modules target)
  target_link_libraries(${target} PRIVATE ${ORVELLA_PLUGIN_MODULES})
  set(outside)
  foreach(module IN LISTS ORVELLA_PLUGIN_MODULES)
    get_target_property(imported ${module} IMPORTED)
    if(imported)
      list(APPEND outside $<TARGET_FILE:${module}>)
    endif()
  endforeach()
  if(outside)
    add_custom_target(${target}_plugin_modules
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVELLA_BIN_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${outside}
              ${ORVELLA_BIN_DIR}
      COMMENT "Copying the outside plugin modules beside ${target}")
    add_dependencies(${target} ${target}_plugin_modules)
  endif()
endfunction()
