# What makes a program file recognisable: its version information, and the
# desktop entry with its icon.

# ch_embed_version_info(TARGET DESCRIPTION text [VERSION a.b.c.d]
#                       [LANGUAGE 0x0409] [CODE_PAGE 0x04E4])
# Gives a program its version information: a version resource on Windows, the
# same block in an ELF section elsewhere. VERSION defaults to the project
# version in four parts.
# ch_four_part_version(VAR version): the version padded with zeros to a.b.c.d.
function(ch_four_part_version var version)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    list(LENGTH parts count)
  endwhile()
  list(JOIN parts "." joined)
  set(${var} ${joined} PARENT_SCOPE)
endfunction()

function(ch_embed_version_info target)
  cmake_parse_arguments(V "" "DESCRIPTION;VERSION;LANGUAGE;CODE_PAGE" "" ${ARGN})
  if(NOT V_VERSION)
    set(V_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT V_LANGUAGE)
    set(V_LANGUAGE 0x0409)
  endif()
  if(NOT V_CODE_PAGE)
    set(V_CODE_PAGE 0x04E4)
  endif()
  ch_four_part_version(CH_VI_VERSION "${V_VERSION}")
  string(REPLACE "." ";" parts "${CH_VI_VERSION}")
  list(GET parts 0 CH_VI_PART0)
  list(GET parts 1 CH_VI_PART1)
  list(GET parts 2 CH_VI_PART2)
  list(GET parts 3 CH_VI_PART3)
  set(CH_VI_DESCRIPTION "${V_DESCRIPTION}")
  set(CH_VI_LANGUAGE ${V_LANGUAGE})
  set(CH_VI_CODE_PAGE ${V_CODE_PAGE})
  math(EXPR language "${V_LANGUAGE}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR codePage "${V_CODE_PAGE}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${language}" 2 -1 language)
  string(SUBSTRING "${codePage}" 2 -1 codePage)
  string(TOUPPER "0000${language}" language)
  string(TOUPPER "0000${codePage}" codePage)
  string(LENGTH "${language}" n)
  math(EXPR n "${n} - 4")
  string(SUBSTRING "${language}" ${n} 4 language)
  string(LENGTH "${codePage}" n)
  math(EXPR n "${n} - 4")
  string(SUBSTRING "${codePage}" ${n} 4 codePage)
  set(CH_VI_KEY "${language}${codePage}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/version_info)
  if(WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/src/platform/windows/version.rc.in
                   ${dir}/${target}_version.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}_version.rc)
  else()
    configure_file(${PROJECT_SOURCE_DIR}/src/platform/linux/version_section.cpp.in
                   ${dir}/${target}_version.cpp @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}_version.cpp)
    target_link_libraries(${target} PRIVATE ch_program_headers)
  endif()
endfunction()

# ch_install_desktop_entry(NAME ICON_DIR)
# Installs NAME.desktop and the icons ICON_DIR/NAME-<size>.png into the
# desktop's application menu and icon theme.
function(ch_install_desktop_entry name icon_dir)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.desktop DESTINATION share/applications)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${icon_dir}/${name}-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${name}.png)
  endforeach()
endfunction()

# ch_install_program(TARGET)
# Installs a program into the installed AppDir, with a link in bin/ where the
# AppDir is elsewhere.
function(ch_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CH_INSTALL_APP_DIR})
  if(NOT CH_INSTALL_APP_DIR STREQUAL "bin")
    set(link ${CMAKE_CURRENT_BINARY_DIR}/bin_links/${target})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bin_links)
    file(CREATE_LINK ../${CH_INSTALL_APP_DIR}/${target} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION bin)
  endif()
endfunction()
