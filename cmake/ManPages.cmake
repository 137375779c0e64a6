# The man pages, made from the templates in man/ and gzipped: one template
# for the three learning programs (its tagged lines pick each program's
# text), one each for bpreport and bpimport; each in English and in Czech.
set(BP_RELEASE_DATE "2026-12-24")
find_program(BP_GZIP gzip REQUIRED)

set(BP_MAN_PAGES "")  # the plain pages, for the tests
set(bp_man_archives "")
foreach(language en cs)
  if(language STREQUAL "en")
    set(suffix "")
    set(folder man1)
  else()
    set(suffix ".${language}")
    set(folder ${language}/man1)
  endif()
  foreach(program bpslope bpbatch bponline bpreport bpimport)
    if(program STREQUAL "bpreport" OR program STREQUAL "bpimport")
      set(template ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}${suffix}.1.in)
      set(tag "")
    else()
      set(template ${CMAKE_CURRENT_SOURCE_DIR}/man/bptrain${suffix}.1.in)
      string(REGEX REPLACE "^bp(.).*" "\\1" tag ${program})
      string(TOUPPER ${tag} tag)  # bpslope S, bpbatch B, bponline O
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${folder}/${program}.1)
    add_custom_command(
      OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DIN=${template} -DOUT=${page} -DPROGRAM=${program} -DTAG=${tag}
              -DVERSION=${PROJECT_VERSION} -DDATE=${BP_RELEASE_DATE} -P ${CMAKE_CURRENT_SOURCE_DIR}/man/make_page.cmake
      COMMAND ${BP_GZIP} -9 -n -k -f ${page}
      DEPENDS ${template} ${CMAKE_CURRENT_SOURCE_DIR}/man/make_page.cmake
      COMMENT "Man page ${folder}/${program}.1"
      VERBATIM)
    list(APPEND BP_MAN_PAGES ${page})
    list(APPEND bp_man_archives ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${folder})
  endforeach()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${bp_man_archives})
