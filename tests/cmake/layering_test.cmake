# cmake -DLAYERING=<Layering.cmake> -DWORK=<scratch folder> -P layering_test.cmake
# Each case is a project of interface libraries (and "exe:" programs) in folders
# under src/ ("../x" is made outside src/), with stand-in Qt targets; it must
# configure cleanly or stop with the named rule.

# One library: "folder;name;link1;link2...". Generator expressions use {} for <>.
set(clean_core "retrieval/core;ch_retrieval_core;Qt6::Core")
set(clean_ui "retrieval/ui;ch_retrieval_ui;ch_retrieval_core;Qt6::Widgets")
set(conv_ui "conversion/ui;ch_conversion_ui;Qt6::Widgets")
set(window "shell/ui;ch_shell_ui;ch_retrieval_ui;ch_conversion_ui")

set(cases
  "clean|OK|clean_core|clean_ui|conv_ui|window"
  "pages share the window's widget helpers|OK|shared_widgets|helped_ui|window_helped"
  "a page reaches the window through a helper|only link downward|bad_widgets|window|conv_ui|bad_helped_ui"
  "a widget helper reaches a core|only link downward|bad_widgets_core|clean_core"
  "new core folder links widgets|logic library|bad_new_core"
  "widgets hidden in a generator expression|logic library|bad_genex_core"
  "widgets two links away, behind a condition|logic library|bad_via_helper|helper"
  "a core links a page|logic library|bad_core_page|conv_ui"
  "a page links another page|must not link another page|bad_page|conv_ui"
  "the media engine links Qt|media engine|bad_media"
  "packlink's page and core are placed|OK|packlink_core|packlink_ui|packlink_program"
  "packlink's core links widgets|logic library|bad_packlink_core"
  "a library in a folder of no layer|in no layer|unplaced"
  "the platform links a core|only link downward|bad_platform_up|clean_core"
  "the engine links a core|only link downward|bad_engine_up|clean_core"
  "a core links another subsystem's core|must not link another's|bad_core_core|clean_core"
  "a page links another subsystem's core|must not link another subsystem's core|bad_page_core|clean_core"
  "the main program links packlink's core|must not link packlink's|packlink_core|bad_main_program"
  "packlink links the platform|stands alone|clean_platform|bad_packlink_program"
  "packlink links what is shared with it|OK|shared_headers|packlink_core|packlink_ui|packlink_shared_program"
)
set(shared_widgets "widgets;ch_widgets;Qt6::Widgets")
set(helped_ui "conversion/ui;ch_conversion_ui;ch_widgets;Qt6::Widgets")
set(window_helped "shell/ui;ch_shell_ui;ch_widgets;ch_conversion_ui")
set(bad_widgets "widgets;ch_widgets;ch_shell_ui")
set(bad_widgets_core "widgets;ch_widgets;ch_retrieval_core")
set(bad_helped_ui "retrieval/ui;ch_retrieval_ui;ch_widgets")
set(bad_new_core "explorer/core;ch_explorer_core;Qt6::Widgets")
set(bad_genex_core "retrieval/core;ch_retrieval_core;$<LINK_ONLY:Qt6::Widgets>")
set(helper "../vendor;ch_helper;$<$<CONFIG:Debug>:Qt6::Widgets>")
set(bad_via_helper "platform;ch_platform;ch_helper")
set(bad_core_page "conversion/core;ch_conversion_core;ch_conversion_ui")
set(bad_page "retrieval/ui;ch_retrieval_ui;ch_conversion_ui")
set(bad_media "engine/media;ch_media;Qt6::Core")
set(packlink_core "packlink/core;ch_packlink_core;Qt6::Core")
set(packlink_ui "packlink/ui;ch_packlink_ui;ch_packlink_core;Qt6::Widgets")
set(packlink_program "packlink;exe:packlink;ch_packlink_ui")
set(bad_packlink_core "packlink/core;ch_packlink_core;Qt6::Widgets")
set(unplaced "tools;ch_tools;Qt6::Core")

set(bad_platform_up "platform;ch_platform;ch_retrieval_core")
set(bad_engine_up "engine/videoedit;ch_videoedit;ch_retrieval_core")
set(bad_core_core "shell/core;ch_shell_core;ch_retrieval_core")
set(bad_page_core "conversion/ui;ch_conversion_ui;ch_retrieval_core;Qt6::Widgets")
set(bad_main_program "shell;exe:clipharbor;ch_packlink_core")
set(clean_platform "platform;ch_platform;Qt6::Core")
set(bad_packlink_program "packlink;exe:packlink;ch_platform")
set(shared_headers "platform;ch_program_headers;Qt6::Core;shared")
set(packlink_shared_program "packlink;exe:packlink;ch_packlink_ui;ch_program_headers")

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
    # "shared": packlink may link it.
    set(extra "")
    foreach(entry IN LISTS lib)
      if(entry STREQUAL "shared")
        string(APPEND extra "ch_share_with_packlink(${name})\n")
        list(REMOVE_ITEM lib "${entry}")
      endif()
    endforeach()
    if(name MATCHES "^exe:(.*)")
      # A program: an executable from an empty source, linking what it composes.
      set(name ${CMAKE_MATCH_1})
      file(WRITE "${dir}/src/${folder}/${name}.c" "")
      file(APPEND "${dir}/src/${folder}/CMakeLists.txt"
        "add_executable(${name} ${name}.c)\ntarget_link_libraries(${name} PRIVATE ${lib})\n")
    else()
      file(APPEND "${dir}/src/${folder}/CMakeLists.txt"
        "add_library(${name} INTERFACE)\ntarget_link_libraries(${name} INTERFACE ${lib})\n"
        "${extra}")
    endif()
    list(APPEND subdirs "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES subdirs)
  set(src_list "")
  foreach(folder IN LISTS subdirs)
    string(MAKE_C_IDENTIFIER "${folder}" bin)
    string(APPEND src_list "add_subdirectory(${folder} ${bin})\n")
  endforeach()
  file(WRITE "${dir}/src/CMakeLists.txt" "${src_list}")
  file(WRITE "${dir}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(layering_case LANGUAGES C)\n"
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

# Includes follow links. Small C libraries sharing the src/ root: the
# retrieval page may include its core's header; the conversion core includes
# `conversion_source`, which must stop the configure when it reaches into the
# retrieval core (through the shared root or a path climbing out of its folder).
function(include_case title expected conversion_source)
  math(EXPR n "${n} + 1")
  set(dir "${WORK}/include_case${n}")
  file(REMOVE_RECURSE "${dir}")
  set(lib "add_library(\${name} STATIC \${file})\n"
    "target_include_directories(\${name} PUBLIC \${PROJECT_SOURCE_DIR}/src)\n")
  file(WRITE "${dir}/src/retrieval/core/queue.h" "int queued(void);\n")
  file(WRITE "${dir}/src/retrieval/core/queue.c" "#include \"retrieval/core/queue.h\"\n")
  file(WRITE "${dir}/src/retrieval/core/CMakeLists.txt"
    "add_library(ch_retrieval_core STATIC queue.c)\n"
    "target_include_directories(ch_retrieval_core PUBLIC \${PROJECT_SOURCE_DIR}/src)\n")
  file(WRITE "${dir}/src/retrieval/ui/page.c" "#include \"retrieval/core/queue.h\"\n")
  file(WRITE "${dir}/src/retrieval/ui/CMakeLists.txt"
    "add_library(ch_retrieval_ui STATIC page.c)\n"
    "target_link_libraries(ch_retrieval_ui PUBLIC ch_retrieval_core)\n")
  file(WRITE "${dir}/src/conversion/core/run.h" "int runs(void);\n")
  file(WRITE "${dir}/src/conversion/core/run.c" "${conversion_source}")
  file(WRITE "${dir}/src/conversion/core/CMakeLists.txt"
    "add_library(ch_conversion_core STATIC run.c)\n"
    "target_include_directories(ch_conversion_core PUBLIC \${PROJECT_SOURCE_DIR}/src)\n")
  file(WRITE "${dir}/src/CMakeLists.txt"
    "add_subdirectory(retrieval/core retrieval_core)\nadd_subdirectory(retrieval/ui retrieval_ui)\n"
    "add_subdirectory(conversion/core conversion_core)\n")
  file(WRITE "${dir}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(layering_case LANGUAGES C)\n"
    "include(\"${LAYERING}\")\n"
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
  set(n ${n} PARENT_SCOPE)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

include_case("a page and a core include what they link" OK
  "#include \"conversion/core/run.h\"\n#include \"run.h\"\n#include <stdio.h>\n")
include_case("a core includes another subsystem's core's header"
  "ch_conversion_core must not include \"retrieval/core/queue.h\".*ch_retrieval_core"
  "#include \"run.h\"\n#include \"retrieval/core/queue.h\"\n")
include_case("a core climbs out of its folder to another's header"
  "ch_conversion_core must not include \"../../retrieval/core/queue.h\""
  "  # include \"../../retrieval/core/queue.h\"\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering case(s) failed")
endif()
