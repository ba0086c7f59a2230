# cmake -DLAYERING=<Layering.cmake> -DWORK=<scratch folder> -P layering_test.cmake
# Each case is a project of interface libraries in folders under src/, with
# stand-in Qt targets; it must configure cleanly or stop with the named rule.

# One library: "folder;name;link1;link2...". Generator expressions use {} for <>.
set(clean_core "retrieval/core;ch_retrieval_core;Qt6::Core")
set(clean_ui "retrieval/ui;ch_retrieval_ui;ch_retrieval_core;Qt6::Widgets")
set(conv_ui "conversion/ui;ch_conversion_ui;Qt6::Widgets")
set(window "shell/ui;ch_shell_ui;ch_retrieval_ui;ch_conversion_ui")

set(cases
  "clean|OK|clean_core|clean_ui|conv_ui|window"
  "pages share the window's widget helpers|OK|shared_widgets|helped_ui|window_helped"
  "a page reaches the window through a helper|must not link another page|bad_widgets|window|conv_ui|bad_helped_ui"
  "new core folder links widgets|logic library|bad_new_core"
  "widgets hidden in a generator expression|logic library|bad_genex_core"
  "widgets two links away, behind a condition|logic library|bad_via_helper|helper"
  "a core links a page|logic library|bad_core_page|conv_ui"
  "a page links another page|must not link another page|bad_page|conv_ui"
  "the media engine links Qt|media engine|bad_media"
)
set(shared_widgets "shell/widgets;ch_shell_widgets;Qt6::Widgets")
set(helped_ui "conversion/ui;ch_conversion_ui;ch_shell_widgets;Qt6::Widgets")
set(window_helped "shell/ui;ch_shell_ui;ch_shell_widgets;ch_conversion_ui")
set(bad_widgets "shell/widgets;ch_shell_widgets;ch_shell_ui")
set(bad_helped_ui "retrieval/ui;ch_retrieval_ui;ch_shell_widgets")
set(bad_new_core "explorer/core;ch_explorer_core;Qt6::Widgets")
set(bad_genex_core "retrieval/core;ch_retrieval_core;$<LINK_ONLY:Qt6::Widgets>")
set(helper "support;ch_helper;$<$<CONFIG:Debug>:Qt6::Widgets>")
set(bad_via_helper "platform;ch_platform;ch_helper")
set(bad_core_page "conversion/core;ch_conversion_core;ch_conversion_ui")
set(bad_page "retrieval/ui;ch_retrieval_ui;ch_conversion_ui")
set(bad_media "engine/media;ch_media;Qt6::Core")

set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  math(EXPR n "${n} + 1")
  string(REPLACE "|" ";" parts "${case}")
  list(POP_FRONT parts title expected)
  set(dir "${WORK}/case${n}")
  file(REMOVE_RECURSE "${dir}")
  set(subdirs "")
  foreach(lib_var IN LISTS parts)
    set(lib "${${lib_var}}")
    list(POP_FRONT lib folder name)
    file(APPEND "${dir}/src/${folder}/CMakeLists.txt"
      "add_library(${name} INTERFACE)\ntarget_link_libraries(${name} INTERFACE ${lib})\n")
    list(APPEND subdirs "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES subdirs)
  set(src_list "")
  foreach(folder IN LISTS subdirs)
    string(APPEND src_list "add_subdirectory(${folder})\n")
  endforeach()
  file(WRITE "${dir}/src/CMakeLists.txt" "${src_list}")
  file(WRITE "${dir}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(layering_case LANGUAGES NONE)\n"
    "include(\"${LAYERING}\")\n"
    "add_library(Qt6::Core INTERFACE IMPORTED)\nadd_library(Qt6::Widgets INTERFACE IMPORTED)\n"
    "add_subdirectory(src)\nch_check_layering()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${dir}" -B "${dir}/build"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "OK")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${title}: expected a clean configure, got:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(rc EQUAL 0 OR NOT err MATCHES "${expected}")
    message(SEND_ERROR "${title}: expected \"${expected}\", got rc ${rc}:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering case(s) failed")
endif()
