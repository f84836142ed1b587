# The Windows programs' own resources: the program icon, the version
# information and the application manifest, compiled by windres (CMake's RC
# language). Included by src/res/CMakeLists.txt on Windows, in its directory,
# so that the icon's rule sees the PNG files that directory renders.
#
#   cardlark_add_windows_resources(<target> GUI|CONSOLE)
#
# GUI: the window program (current common controls, per-monitor DPI);
# CONSOLE: the command-line program.
enable_language(RC)

# The icon file holds the sizes the shell and the title bars ask for. Up to
# 64 px the images are stored as bitmaps, as every Windows version reads them;
# 128 and 256 px as PNG ("Vista icons"), which keeps the file small.
find_program(CARDLARK_ICOTOOL icotool REQUIRED)
set(icon_file ${CMAKE_CURRENT_BINARY_DIR}/windows/cardlark.ico)
set(icotool_args)
foreach(size IN LISTS CARDLARK_ICON_SIZES)
  if(size GREATER 64)
    list(APPEND icotool_args -r ${icon_dir}/cardlark-${size}.png)
  else()
    list(APPEND icotool_args ${icon_dir}/cardlark-${size}.png)
  endif()
endforeach()
add_custom_command(
  OUTPUT ${icon_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/windows
  COMMAND ${CARDLARK_ICOTOOL} -c -o ${icon_file} ${icotool_args}
  DEPENDS ${icon_pngs}
  COMMENT "Joining the icon's PNG files into cardlark.ico"
  VERBATIM)
add_custom_target(cardlark_windows_icon DEPENDS ${icon_file})

# The icon's resource id is the one the window code loads (LoadImageW of the
# main icon's id), read from resource.h so that the two cannot drift apart.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/resource.h main_icon_line
     REGEX "constexpr unsigned IDR_MAINFRAME = [0-9]+")
if(NOT main_icon_line MATCHES "IDR_MAINFRAME = ([0-9]+)")
  message(FATAL_ERROR "resource.h names no IDR_MAINFRAME icon id")
endif()
# The function below runs in the programs' directories: it finds these
# through global properties (the installer takes the icon too).
set_property(GLOBAL PROPERTY CARDLARK_WINDOWS_ICON ${icon_file})
set_property(GLOBAL PROPERTY CARDLARK_MAIN_ICON_ID ${CMAKE_MATCH_1})

function(cardlark_add_windows_resources target kind)
  set(templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(kind STREQUAL "GUI")
    set(description "Cardlark")
    set(manifest_template ${templates}/window.manifest.in)
  elseif(kind STREQUAL "CONSOLE")
    set(description "Cardlark command line")
    set(manifest_template ${templates}/console.manifest.in)
  else()
    message(FATAL_ERROR "cardlark_add_windows_resources: GUI or CONSOLE, not '${kind}'")
  endif()
  # Values for the templates.
  set(CARDLARK_RC_DESCRIPTION "${description}")
  set(CARDLARK_RC_INTERNAL_NAME ${target})
  set(CARDLARK_RC_ORIGINAL_FILENAME ${target}.exe)
  get_property(CARDLARK_RC_ICON GLOBAL PROPERTY CARDLARK_WINDOWS_ICON)
  get_property(CARDLARK_RC_ICON_ID GLOBAL PROPERTY CARDLARK_MAIN_ICON_ID)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(CARDLARK_RC_MANIFEST ${out}/${target}.manifest)
  configure_file(${manifest_template} ${CARDLARK_RC_MANIFEST} @ONLY)
  configure_file(${templates}/program.rc.in ${out}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/${target}.rc)
  # windres reads the icon and the manifest named in the script: a change to
  # either compiles the script again.
  set_source_files_properties(${out}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${CARDLARK_RC_ICON};${CARDLARK_RC_MANIFEST}")
  add_dependencies(${target} cardlark_windows_icon)
endfunction()
