# Installing the program (cmake --install, and scripts/package):
# - component "program": the program folder <prefix>/lib/ulmaren, laid out as the updater replaces it:
#   the executable at its top, the ONNX Runtime library beside it (found through $ORIGIN, never through
#   the build's dependency folder), and resources/ with real copies of the models and dictionary under
#   the names the OCR adapter opens (the other names are links inside resources/);
#   It also holds notices/ with the third-party licences (ONNX Runtime, the models, the npm packages
#   bundled in the pages);
# - component "desktop": the launcher link <prefix>/bin/ulmaren, the desktop entry and the icons
#   (32, 128 and 256 px, drawn at build time from the front-end's SVG icon);
# - component "package" (only when asked for, by scripts/package): the program folder's share/ with the
#   desktop entry and the icons, and install-desktop-entry, which adds them to the user's menu.
# Included from src/CMakeLists.txt, where the resource names are declared.
set(ULMAREN_APP_ID "com.dalvet.ulmaren")
set(_program_dir "lib/ulmaren")

set_target_properties(ulmaren PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ulmaren RUNTIME DESTINATION "${_program_dir}" COMPONENT program)
file(REAL_PATH "${ULMAREN_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1" _ort_library)
install(FILES "${_ort_library}" DESTINATION "${_program_dir}" RENAME libonnxruntime.so.1 COMPONENT program)

# The first name of each model is a copy, the others link to it.
set(_copied "")
set(_link_code "")
foreach(link IN LISTS ULMAREN_RESOURCE_NAMES)
  string(REPLACE "=" ";" pair "${link}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  string(MAKE_C_IDENTIFIER "${file}" key)
  if(DEFINED _first_${key})
    string(APPEND _link_code
      "file(CREATE_LINK \"${_first_${key}}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_program_dir}/resources/${name}\" SYMBOLIC)\n")
  else()
    set(_first_${key} "${name}")
    file(REAL_PATH "${ULMAREN_MODELS_DIR}/${file}" _model)
    install(FILES "${_model}" DESTINATION "${_program_dir}/resources" RENAME "${name}" COMPONENT program)
  endif()
endforeach()
install(CODE "${_link_code}" COMPONENT program)

install(FILES "${PROJECT_SOURCE_DIR}/app-config/linux/third-party-notices.txt"
        DESTINATION "${_program_dir}/notices" RENAME THIRD-PARTY-NOTICES.txt COMPONENT program)
install(FILES /usr/share/common-licenses/Apache-2.0 DESTINATION "${_program_dir}/notices" RENAME Apache-2.0.txt
        COMPONENT program)
if(ULMAREN_UI_NOTICES)
  install(FILES "${ULMAREN_UI_NOTICES}" DESTINATION "${_program_dir}/notices" COMPONENT program)
endif()

# Icons in the sizes desktops ask for, from the one committed SVG.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(_icon_source "${PROJECT_SOURCE_DIR}/ui/public/icon.svg")
set(_icons "")
foreach(size 32 128 256)
  set(_png "${CMAKE_BINARY_DIR}/icons/${size}x${size}/${ULMAREN_APP_ID}.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/icons/${size}x${size}"
    COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --output "${_png}" "${_icon_source}"
    DEPENDS "${_icon_source}" COMMENT "Drawing the ${size} px icon" VERBATIM)
  list(APPEND _icons "${_png}")
  install(FILES "${_png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps" COMPONENT desktop)
  install(FILES "${_png}" DESTINATION "${_program_dir}/share/icons/hicolor/${size}x${size}/apps"
          COMPONENT package EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(desktop_icons ALL DEPENDS ${_icons})

# The entry names the installed executable by its absolute path, known only at install time.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(program \"\${CMAKE_INSTALL_PREFIX}/${_program_dir}/ulmaren\")
  configure_file(\"${PROJECT_SOURCE_DIR}/app-config/linux/ulmaren.desktop.in\"
                 \"\${_root}/share/applications/${ULMAREN_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installing: \${_root}/share/applications/${ULMAREN_APP_ID}.desktop\")
  file(MAKE_DIRECTORY \"\${_root}/bin\")
  file(CREATE_LINK \"../${_program_dir}/ulmaren\" \"\${_root}/bin/ulmaren\" SYMBOLIC)
  message(STATUS \"Installing: \${_root}/bin/ulmaren\")
" COMPONENT desktop)

# The package's entry runs "ulmaren" from the PATH; install-desktop-entry writes the user's copy with
# the absolute path of the folder the package was unpacked in.
set(program "ulmaren")
configure_file("${PROJECT_SOURCE_DIR}/app-config/linux/ulmaren.desktop.in"
               "${CMAKE_BINARY_DIR}/package/${ULMAREN_APP_ID}.desktop" @ONLY)
unset(program)
install(FILES "${CMAKE_BINARY_DIR}/package/${ULMAREN_APP_ID}.desktop" DESTINATION "${_program_dir}/share/applications"
        COMPONENT package EXCLUDE_FROM_ALL)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/app-config/linux/install-desktop-entry" DESTINATION "${_program_dir}"
        COMPONENT package EXCLUDE_FROM_ALL)
