# Keeps the layering honest. A target's layer is known by the folder it is made
# in (under src/), so a new library is checked without opting in:
#   logic   every */core, engine/ and platform/: links no widget library and no page;
#   media   engine/media: links no Qt at all;
#   page    */ui: links no other subsystem's page (shell/ui, the window, composes them).
# Links are followed through other targets, aliases and generator expressions.
# ch_logic_library(target) also marks a target made elsewhere as logic.
set_property(GLOBAL PROPERTY CH_LOGIC_TARGETS "")

function(ch_logic_library target)
  set_property(GLOBAL APPEND PROPERTY CH_LOGIC_TARGETS ${target})
endfunction()

# The names a link entry can bring in: itself, or every name inside a generator
# expression ($<LINK_ONLY:x>, $<$<CONFIG:Debug>:x>, ...).
function(_ch_link_names entry out_var)
  if(entry MATCHES "\\$<")
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${entry}")
  else()
    set(names "${entry}")
  endif()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

function(_ch_collect_links target out_var)
  set(seen ${${out_var}})
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(entry IN LISTS direct iface)
    if(NOT entry OR entry MATCHES "NOTFOUND$" OR entry MATCHES "^::@")
      continue()
    endif()
    _ch_link_names("${entry}" names)
    foreach(lib IN LISTS names)
      if(lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          list(APPEND seen ${aliased})
          _ch_collect_links(${aliased} seen)
        else()
          _ch_collect_links(${lib} seen)
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

function(_ch_targets_below dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _ch_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# The target's folder under src/, or "" for a target made elsewhere.
function(_ch_src_folder target out_var)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/src" "${dir}")
  if(rel MATCHES "^\\.\\.")
    set(rel "")
  endif()
  set(${out_var} "${rel}" PARENT_SCOPE)
endfunction()

function(ch_check_layering)
  _ch_targets_below(${PROJECT_SOURCE_DIR}/src targets)
  get_property(marked GLOBAL PROPERTY CH_LOGIC_TARGETS)
  list(APPEND targets ${marked})
  list(REMOVE_DUPLICATES targets)

  # Pages by target, with their subsystem.
  set(pages "")
  foreach(target IN LISTS targets)
    _ch_src_folder(${target} folder)
    if(folder MATCHES "^([^/]+)/ui(/|$)")
      list(APPEND pages ${target})
      set(_ch_page_of_${target} ${CMAKE_MATCH_1})
    endif()
  endforeach()

  foreach(target IN LISTS targets)
    _ch_src_folder(${target} folder)
    set(links "")
    _ch_collect_links(${target} links)

    if(target IN_LIST marked OR folder MATCHES "^(engine|platform)(/|$)"
       OR folder MATCHES "^[^/]+/core(/|$)")
      foreach(lib IN LISTS links)
        if(lib MATCHES "^Qt[56]?::.*Widgets$" OR lib IN_LIST pages)
          message(FATAL_ERROR "${target} is a logic library and must not link ${lib}")
        endif()
      endforeach()
    endif()

    if(folder MATCHES "^engine/media(/|$)")
      foreach(lib IN LISTS links)
        if(lib MATCHES "^Qt[56]?::")
          message(FATAL_ERROR "${target} is the media engine and must not link ${lib}")
        endif()
      endforeach()
    endif()

    if(target IN_LIST pages AND NOT _ch_page_of_${target} STREQUAL "shell")
      foreach(lib IN LISTS links)
        if(lib IN_LIST pages AND NOT _ch_page_of_${lib} STREQUAL _ch_page_of_${target})
          message(FATAL_ERROR "${target} is a page and must not link another page, ${lib}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
