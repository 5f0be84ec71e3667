# What the app's install folder holds and how the packaging treats each of
# its binaries (Windows builds).
#
# The install folder is the build's own folder beside the executable, as
# the build left it: the executable, every DLL it loads that a CMake target
# provides (the engine library, the plugin modules, their helper libraries)
# and data/ (cmake/OrvellaEngine.cmake). Each DLL is told apart by the
# target that provides it, never by its file name: a target of this build
# makes a binary of ours (stripped, its debug file kept apart, signed); an
# IMPORTED target one from outside (shipped byte for byte).
#
# Provides:
#   orvella_ship_program(TARGET)
#       ships the executable TARGET of this build beside the app's
#       executable (a helper program the app starts): installed, and listed
#       in own_binaries
#   orvella_install_app(TARGET)
#       installs TARGET, the programs shipped beside it and the DLLs it loads
#       from the folder beside it
#   orvella_write_package_info(TARGET UPGRADE_CODE CODE APP_ID ID)
#       writes package-info.json in the build folder: the product's name,
#       version and publisher (PROJECT_NAME, ORVELLA_VERSION_TEXT,
#       PROJECT_VERSION, ORVELLA_PUBLISHER), the MSI's upgrade code, the
#       app's fixed id (the setup program's uninstall key), the executable, own_binaries,
#       outside_binaries, the plugin modules with their entry points, where
#       the engine and plugins came from, the source date its binaries
#       are stamped with (ORVELLA_SOURCE_DATE_EPOCH)

if(NOT DEFINED ORVELLA_SOURCE_DATE_EPOCH)
  include(OrvellaSourceDate)
endif()

# Stores in |own| the names of this build's shared library targets, and in
# |outside| the IMPORTED shared library targets this directory sees, in
# every directory added so far (plugin source folders included).
function(orvella_shared_library_targets own outside)
  set(own_found)
  set(outside_found)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(built DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(imported DIRECTORY ${folder} PROPERTY IMPORTED_TARGETS)
    foreach(target IN LISTS built imported)
      if(NOT TARGET ${target})
        continue()
      endif()
      get_target_property(type ${target} TYPE)
      get_target_property(is_imported ${target} IMPORTED)
      if(NOT type STREQUAL "SHARED_LIBRARY")
      elseif(is_imported)
        list(APPEND outside_found ${target})
      else()
        list(APPEND own_found ${target})
      endif()
    endforeach()
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
  endwhile()
  list(REMOVE_DUPLICATES outside_found)
  set(${own} ${own_found} PARENT_SCOPE)
  set(${outside} ${outside_found} PARENT_SCOPE)
endfunction()

# Stores in |out| a generator expression: 1 when |library| is among the
# DLLs |target| loads.
function(orvella_loads target library out)
  set(${out}
      "$<IN_LIST:$<TARGET_FILE:${library}>,$<TARGET_RUNTIME_DLLS:${target}>>"
      PARENT_SCOPE)
endfunction()

function(orvella_ship_program target)
  set_property(GLOBAL APPEND PROPERTY ORVELLA_SHIPPED_PROGRAMS ${target})
endfunction()

function(orvella_install_app target)
  set(beside $<TARGET_FILE_DIR:${target}>)
  install(PROGRAMS ${beside}/$<TARGET_FILE_NAME:${target}> DESTINATION .)
  get_property(programs GLOBAL PROPERTY ORVELLA_SHIPPED_PROGRAMS)
  foreach(program IN LISTS programs)
    install(PROGRAMS ${beside}/$<TARGET_FILE_NAME:${program}> DESTINATION .)
  endforeach()
  orvella_shared_library_targets(own outside)
  set(names)
  foreach(library IN LISTS own outside)
    orvella_loads(${target} ${library} loads)
    install(PROGRAMS "$<${loads}:${beside}/$<TARGET_FILE_NAME:${library}>>"
            DESTINATION .)
    list(APPEND names "$<TARGET_FILE_NAME:${library}>")
  endforeach()
  # A DLL of an IMPORTED target this directory cannot see (one a plugin
  # source folder imports for itself), from where it was found; the
  # packaging refuses it, as it is in neither list of package-info.json.
  list(JOIN names "|" names)
  install(FILES
    "$<FILTER:$<TARGET_RUNTIME_DLLS:${target}>,EXCLUDE,/(${names})$>"
    DESTINATION .)
endfunction()

function(orvella_write_package_info target)
  cmake_parse_arguments(A "" "UPGRADE_CODE;APP_ID" "" ${ARGN})
  orvella_shared_library_targets(own outside)
  set(own_items "\"$<TARGET_FILE_NAME:${target}>\"")
  get_property(programs GLOBAL PROPERTY ORVELLA_SHIPPED_PROGRAMS)
  foreach(program IN LISTS programs)
    list(APPEND own_items "\"$<TARGET_FILE_NAME:${program}>\"")
  endforeach()
  foreach(library IN LISTS own)
    orvella_loads(${target} ${library} loads)
    list(APPEND own_items "$<${loads}:\"$<TARGET_FILE_NAME:${library}>\">")
  endforeach()
  set(outside_items)
  foreach(library IN LISTS outside)
    orvella_loads(${target} ${library} loads)
    list(APPEND outside_items
         "$<${loads}:\"$<TARGET_FILE_NAME:${library}>\">")
  endforeach()
  get_property(runtime GLOBAL PROPERTY ORVELLA_OUTSIDE_RUNTIME_FILES)
  foreach(name IN LISTS runtime)
    list(APPEND outside_items "\"${name}\"")
  endforeach()

  set(modules)
  set(entry_points)
  foreach(module IN LISTS ORVELLA_PLUGIN_MODULES)
    list(APPEND modules "\"${module}.dll\"")
    list(APPEND entry_points
         "\"${module}.dll\": \"${ORVELLA_PLUGIN_ENTRY_POINT_${module}}\"")
  endforeach()
  list(JOIN modules ", " modules)
  list(JOIN entry_points ", " entry_points)
  # Where the plugin modules came from, as a JSON string's text.
  string(REPLACE "\\" "\\\\" plugins_from "${ORVELLA_PLUGINS_ORIGIN}")
  string(REPLACE "\"" "\\\"" plugins_from "${plugins_from}")
  if(ORVELLA_STANDIN_ENGINE)
    set(standin_engine true)
  else()
    set(standin_engine false)
  endif()

  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package-info.json CONTENT "{
  \"name\": \"${PROJECT_NAME}\",
  \"version\": \"${ORVELLA_VERSION_TEXT}\",
  \"product_version\": \"${PROJECT_VERSION}\",
  \"publisher\": \"${ORVELLA_PUBLISHER}\",
  \"upgrade_code\": \"${A_UPGRADE_CODE}\",
  \"app_id\": \"${A_APP_ID}\",
  \"executable\": \"$<TARGET_FILE_NAME:${target}>\",
  \"own_binaries\": [$<JOIN:$<FILTER:${own_items},EXCLUDE,^$>,$<COMMA> >],
  \"outside_binaries\": [$<JOIN:$<FILTER:${outside_items},EXCLUDE,^$>,$<COMMA> >],
  \"plugin_modules\": [${modules}],
  \"plugin_entry_points\": {${entry_points}},
  \"plugins_from\": \"${plugins_from}\",
  \"standin_engine\": ${standin_engine},
  \"source_date_epoch\": ${ORVELLA_SOURCE_DATE_EPOCH}
}
")
endfunction()
