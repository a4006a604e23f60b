# The resource script of Launcher.exe: icon, manifest, version information
# from LAUNCHER_VERSION, the mutex name, the forms' artwork and the skin.
# Makes the object library launcher_rc, which the program and the backend's
# tests link.
enable_language(RC)

set(rc_dir ${CMAKE_CURRENT_LIST_DIR})
if(DEFINED LAUNCHER_ART_DIR AND TARGET launcher_art)
  set(rc_art_dir ${LAUNCHER_ART_DIR})
  set(rc_art_pictures ${LAUNCHER_ART_PICTURES})
  set(RC_ICON ${LAUNCHER_ICON_ICO})
  set(rc_art_target launcher_art)
else()
  # Until the artwork is rendered by the build: plain pictures of the right
  # sizes, made at configure time.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(rc_art_dir ${CMAKE_BINARY_DIR}/placeholder_art)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${rc_dir}/placeholder_art.py ${rc_art_dir}
                  OUTPUT_VARIABLE rc_art_pictures OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(RC_ICON ${rc_art_dir}/launcher.ico)
  set(rc_art_target)
endif()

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
  OBJECT_DEPENDS "${RC_MANIFEST}")
if(rc_art_target)
  add_dependencies(launcher_rc ${rc_art_target})
endif()
