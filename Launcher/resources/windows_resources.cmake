# The resource script of Launcher.exe: icon, manifest, version information
# from LAUNCHER_VERSION, the mutex name, the forms' artwork and the skin, in
# every set of LAUNCHER_ART_SCALES: the 1x set under the pictures' own names,
# the others with the scale appended ("MAIN_CLOSE_150", "BACKGROUND_200").
# Makes the object library launcher_rc, which the program and the backend's
# tests link.
enable_language(RC)

set(rc_dir ${CMAKE_CURRENT_LIST_DIR})
# The artwork rendered by Launcher/resources (processed before this file).
set(rc_art_pictures ${LAUNCHER_ART_PICTURES})
set(RC_ICON ${LAUNCHER_ICON_ICO})

string(REPLACE "." "," RC_VERSION_COMMAS "${LAUNCHER_VERSION}")
set(RC_MANIFEST ${rc_dir}/Launcher.exe.manifest)
set(RC_MUTEX_NAME "MUTEX_CORVANE_KESTA")
set(RC_PICTURES "")
set(RC_BACKGROUND "")
foreach(scale ${LAUNCHER_ART_SCALES})
  set(suffix "")
  if(NOT scale EQUAL 100)
    set(suffix "_${scale}")
  endif()
  set(set_dir ${LAUNCHER_ART_ROOT}/${scale})
  string(APPEND RC_BACKGROUND "BACKGROUND${suffix} PNG \"${set_dir}/Background.png\"\n")
  foreach(picture ${rc_art_pictures})
    if(picture STREQUAL "Background" OR picture MATCHES "^icon/")
      continue()
    endif()
    string(TOUPPER "${picture}" name)
    string(REPLACE "/" "_" name "${name}")
    string(APPEND RC_PICTURES "${name}${suffix} PNG \"${set_dir}/${picture}.png\"\n")
  endforeach()
endforeach()
configure_file(${rc_dir}/Launcher.rc.in ${CMAKE_BINARY_DIR}/generated/Launcher.rc @ONLY)

add_library(launcher_rc OBJECT ${CMAKE_BINARY_DIR}/generated/Launcher.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/Launcher.rc PROPERTIES
  OBJECT_DEPENDS "${RC_MANIFEST};${RC_ICON};${LAUNCHER_ART_FILES}")
add_dependencies(launcher_rc launcher_art)
