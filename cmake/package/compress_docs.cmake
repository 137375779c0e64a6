# Run by CPack on the files to be packaged, before the package is made:
# the README in the documents is compressed with gzip -9n, as Debian
# policy asks of documents larger than 4 kB. A plain install keeps it as
# it is.
file(GLOB_RECURSE readmes "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/backprop/README.md")
if(NOT readmes)
  message(FATAL_ERROR "no README.md under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(readme ${readmes})
  execute_process(COMMAND gzip -9 -n -f "${readme}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${readme} failed")
  endif()
endforeach()
