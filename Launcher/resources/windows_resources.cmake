# The resource script of Launcher.exe: icon, manifest, version information
# from LAUNCHER_VERSION, the mutex name, the forms' artwork and the skin.
# Makes the object library launcher_rc, which the program and the backend's
# tests link.
enable_language(RC)

set(rc_dir ${CMAKE_CURRENT_LIST_DIR})
# The artwork rendered by Launcher/resources (processed before this file).
set(rc_art_dir ${LAUNCHER_ART_DIR})
set(rc_art_pictures ${LAUNCHER_ART_PICTURES})
set(RC_ICON ${LAUNCHER_ICON_ICO})

string(REPLACE "." "," RC_VERSION_COMMAS "${LAUNCHER_VERSION}")
set(RC_MANIFEST ${rc_dir}/Launcher.exe.manifest)
set(RC_MUTEX_NAME "MUTEX_CORVANE_KESTA")
set(RC_PICTURES "")
set(RC_BACKGROUND ${rc_art_dir}/Background.png)
foreach(picture ${rc_art_pictures})
  if(picture STREQUAL "Background" OR picture MATCHES "^icon/")
    continue()
  endif()
  string(TOUPPER "${picture}" name)
  string(REPLACE "/" "_" name "${name}")
  string(APPEND RC_PICTURES "${name} PNG \"${rc_art_dir}/${picture}.png\"\n")
endforeach()
configure_file(${rc_dir}/Launcher.rc.in ${CMAKE_BINARY_DIR}/generated/Launcher.rc @ONLY)

add_library(launcher_rc OBJECT ${CMAKE_BINARY_DIR}/generated/Launcher.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/Launcher.rc PROPERTIES
  OBJECT_DEPENDS "${RC_MANIFEST};${RC_ICON};${LAUNCHER_ART_FILES}")
add_dependencies(launcher_rc launcher_art)
