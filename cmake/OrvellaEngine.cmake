# The UI engine library and the app bundle the host is built with and ships.
#
# By default: our stand-in engine (standin/engine, built here) and the demo
# bundle given to orvella_add_app_files. With ORVELLA_ENGINE_DIR and
# ORVELLA_APP_BUNDLE (Windows builds only, both or neither):
#   ORVELLA_ENGINE_DIR  flutter_windows.dll, its import library and icudtl.dat;
#                       the import library in the MSVC form
#                       (flutter_windows.dll.lib) or, for mingw, also
#                       libflutter_windows.dll.a / flutter_windows.dll.a; a
#                       mingw build with only the DLL makes one from its
#                       exports (gendef, dlltool)
#   ORVELLA_APP_BUNDLE  flutter_assets/ and app.so
# A folder that lacks one of these stops the configuration with a message
# naming the missing file.
#
# Provides:
#   flutter_windows         the engine library target every engine user links:
#                           the stand-in's, or an IMPORTED SHARED target over
#                           the outside DLL and its import library
#   ORVELLA_STANDIN_ENGINE  TRUE when the stand-in is the engine; only then are
#                           the tests that drive its test controls built
#   orvella_add_app_files(TARGET DEFAULT_DATA DIR)
#                           puts data/ (and an outside engine's DLL) beside
#                           TARGET in the build and installs data/

set(ORVELLA_ENGINE_DIR "" CACHE PATH
    "Folder of a UI engine library to build against: flutter_windows.dll, its import library, icudtl.dat (empty: the stand-in engine)")
set(ORVELLA_APP_BUNDLE "" CACHE PATH
    "Folder of the app's bundle to ship: flutter_assets/ and app.so (empty: the demo bundle)")

set(ORVELLA_ENGINE_LIBRARY_NAME flutter_windows.dll)

function(orvella_require_in_folder variable folder name)
  if(NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR
      "${variable} (${folder}) has no ${name}. ${ARGN}")
  endif()
endfunction()

# Makes a mingw import library for |dll| from the functions it exports, in
# |out_folder|, and stores its path in |out|. |variable| names the cache
# variable of the folder that lacks an import library, for the messages.
# Runs again whenever the DLL changes. Serves the engine and the plugin
# modules alike.
function(orvella_make_import_library variable dll out_folder out)
  get_filename_component(dll_name "${dll}" NAME)
  get_filename_component(base "${dll}" NAME_WE)
  find_program(ORVELLA_GENDEF gendef)
  if(CMAKE_DLLTOOL)
    set(ORVELLA_DLLTOOL ${CMAKE_DLLTOOL})
  else()
    find_program(ORVELLA_DLLTOOL NAMES ${ORVELLA_MINGW_TRIPLE}-dlltool dlltool)
  endif()
  foreach(tool ORVELLA_GENDEF ORVELLA_DLLTOOL)
    if(NOT ${tool})
      message(FATAL_ERROR
        "${variable} holds no import library for ${dll_name}, and making "
        "one needs gendef and dlltool (Debian: mingw-w64-tools, "
        "binutils-mingw-w64-x86-64); ${tool} was not found.")
    endif()
  endforeach()

  set(def ${out_folder}/${base}.def)
  set(library ${out_folder}/lib${dll_name}.a)
  file(MAKE_DIRECTORY ${out_folder})
  execute_process(COMMAND ${ORVELLA_GENDEF} - ${dll}
    OUTPUT_FILE ${def} ERROR_VARIABLE gendef_errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gendef could not read the exports of ${dll}:\n"
                        "${gendef_errors}")
  endif()
  execute_process(COMMAND ${ORVELLA_DLLTOOL} --input-def ${def}
                          --dllname ${dll_name} --output-lib ${library}
    OUTPUT_VARIABLE dlltool_output ERROR_VARIABLE dlltool_output
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dlltool could not make an import library from "
                        "${def}:\n${dlltool_output}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
               CMAKE_CONFIGURE_DEPENDS ${dll})
  message(STATUS "orvella: made the import library ${library} from the "
                 "exports of ${dll}")
  set(${out} ${library} PARENT_SCOPE)
endfunction()

# Stores in |out| the import library of |dll_name| in |folder| (the value of
# the cache variable |variable|): the first form this toolchain links
# against among lib|dll_name|.a, |dll_name|.a and |msvc_form| (MSVC takes
# only |msvc_form|), or, for mingw, one made from the DLL's exports in
# |made_folder|.
function(orvella_find_import_library variable folder dll_name msvc_form
         made_folder out)
  if(MSVC)
    set(forms ${msvc_form})
  else()
    set(forms lib${dll_name}.a ${dll_name}.a ${msvc_form})
  endif()
  foreach(form IN LISTS forms)
    if(EXISTS "${folder}/${form}")
      set(${out} "${folder}/${form}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(MSVC)
    orvella_require_in_folder(${variable} "${folder}" ${msvc_form}
      "An MSVC build links against this import library.")
  endif()
  orvella_make_import_library(${variable} "${folder}/${dll_name}"
                              "${made_folder}" library)
  set(${out} ${library} PARENT_SCOPE)
endfunction()

function(orvella_import_outside_engine)
  set(engine_holds "It must hold ${ORVELLA_ENGINE_LIBRARY_NAME}, its import library and icudtl.dat.")
  set(bundle_holds "It must hold flutter_assets/ and app.so.")
  if(NOT IS_DIRECTORY "${ORVELLA_ENGINE_DIR}")
    message(FATAL_ERROR "ORVELLA_ENGINE_DIR (${ORVELLA_ENGINE_DIR}) is not a folder. ${engine_holds}")
  endif()
  if(NOT IS_DIRECTORY "${ORVELLA_APP_BUNDLE}")
    message(FATAL_ERROR "ORVELLA_APP_BUNDLE (${ORVELLA_APP_BUNDLE}) is not a folder. ${bundle_holds}")
  endif()
  foreach(name ${ORVELLA_ENGINE_LIBRARY_NAME} icudtl.dat)
    orvella_require_in_folder(ORVELLA_ENGINE_DIR "${ORVELLA_ENGINE_DIR}"
                              ${name} ${engine_holds})
  endforeach()
  if(NOT IS_DIRECTORY "${ORVELLA_APP_BUNDLE}/flutter_assets")
    message(FATAL_ERROR "ORVELLA_APP_BUNDLE (${ORVELLA_APP_BUNDLE}) has no flutter_assets/. ${bundle_holds}")
  endif()
  orvella_require_in_folder(ORVELLA_APP_BUNDLE "${ORVELLA_APP_BUNDLE}" app.so
                            ${bundle_holds})

  orvella_find_import_library(ORVELLA_ENGINE_DIR "${ORVELLA_ENGINE_DIR}"
    ${ORVELLA_ENGINE_LIBRARY_NAME} ${ORVELLA_ENGINE_LIBRARY_NAME}.lib
    ${CMAKE_BINARY_DIR}/engine-import import_library)
  add_library(flutter_windows SHARED IMPORTED GLOBAL)
  set_target_properties(flutter_windows PROPERTIES
    IMPORTED_LOCATION "${ORVELLA_ENGINE_DIR}/${ORVELLA_ENGINE_LIBRARY_NAME}"
    IMPORTED_IMPLIB "${import_library}")
  message(STATUS "orvella: engine ${ORVELLA_ENGINE_DIR} (import library "
                 "${import_library}), app bundle ${ORVELLA_APP_BUNDLE}; the "
                 "tests that drive the stand-in engine are left out")
endfunction()

# Remembers, per build folder, where the binary |name| beside the executable
# comes from (|origin|: a target of this build, or an outside file). When a
# configuration changes it, the old copy is removed from every output folder
# (bin/, and bin/<Config> of multi-config generators): a copied outside file
# is newer than the sources of the target that replaces it, so the build
# would otherwise keep it, and the packaging would take it for this build's.
# Needs ORVELLA_BIN_DIR.
function(orvella_binary_origin name origin)
  if("${ORVELLA_BINARY_ORIGIN_${name}}" STREQUAL "${origin}")
    return()
  endif()
  string(REPLACE "/$<CONFIG>" "" bin "${ORVELLA_BIN_DIR}")
  file(GLOB stale "${bin}/${name}" "${bin}/*/${name}")
  if(stale)
    file(REMOVE ${stale})
    message(STATUS "orvella: ${name} now comes from ${origin}; removed "
                   "the copy of the previous configuration")
  endif()
  set(ORVELLA_BINARY_ORIGIN_${name} "${origin}" CACHE INTERNAL
      "Where ${name} beside the executable came from")
endfunction()

if(ORVELLA_ENGINE_DIR OR ORVELLA_APP_BUNDLE)
  if(NOT (ORVELLA_ENGINE_DIR AND ORVELLA_APP_BUNDLE))
    message(FATAL_ERROR "ORVELLA_ENGINE_DIR and ORVELLA_APP_BUNDLE go "
                        "together: set both (an engine and the app bundle it "
                        "runs) or neither (the stand-in and its demo).")
  endif()
  if(NOT WIN32)
    message(FATAL_ERROR "ORVELLA_ENGINE_DIR and ORVELLA_APP_BUNDLE need the "
                        "Windows build: the engine library is a Windows DLL.")
  endif()
  get_filename_component(ORVELLA_ENGINE_DIR "${ORVELLA_ENGINE_DIR}" ABSOLUTE)
  get_filename_component(ORVELLA_APP_BUNDLE "${ORVELLA_APP_BUNDLE}" ABSOLUTE)
  set(ORVELLA_STANDIN_ENGINE FALSE)
  orvella_import_outside_engine()
  orvella_binary_origin(${ORVELLA_ENGINE_LIBRARY_NAME}
    "${ORVELLA_ENGINE_DIR}/${ORVELLA_ENGINE_LIBRARY_NAME}")
else()
  set(ORVELLA_STANDIN_ENGINE TRUE)
  orvella_binary_origin(${ORVELLA_ENGINE_LIBRARY_NAME}
                        "the stand-in engine built here")
endif()

# Puts what |target| runs with beside it in the build (ORVELLA_BIN_DIR):
# data/ with the app bundle and the ICU data, and an outside engine's DLL
# (the stand-in's is built there), and installs that data/ as the build
# made it. data/ is made anew on every build, so nothing of another engine
# or bundle stays in it.
function(orvella_add_app_files target)
  cmake_parse_arguments(A "" "DEFAULT_DATA" "" ${ARGN})
  set(data ${ORVELLA_BIN_DIR}/data)
  set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${data})
  if(ORVELLA_STANDIN_ENGINE)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${A_DEFAULT_DATA} ${data})
  else()
    set(assets ${ORVELLA_APP_BUNDLE}/flutter_assets)
    set(files ${ORVELLA_APP_BUNDLE}/app.so ${ORVELLA_ENGINE_DIR}/icudtl.dat)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${assets}
              ${data}/flutter_assets
      COMMAND ${CMAKE_COMMAND} -E copy ${files} ${data}
      COMMAND ${CMAKE_COMMAND} -E copy
              ${ORVELLA_ENGINE_DIR}/${ORVELLA_ENGINE_LIBRARY_NAME}
              ${ORVELLA_BIN_DIR})
  endif()
  install(DIRECTORY ${data}/ DESTINATION data)
  add_custom_target(${target}_app_files ${commands}
    COMMENT "Copying the app's data folder and engine beside ${target}")
  add_dependencies(${target} ${target}_app_files)
endfunction()
