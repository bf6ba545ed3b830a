# Run by cpack after the files are staged, before the package is made: what Debian's own tools
# (dh_strip, dh_compress) do to a package's files.
# - Programs are stripped of their symbols and of the .comment and .note sections.
# - Manual pages, the changelog and the README are gzip-compressed (-9n: no name or time stamp inside, so
#   the package is the same on every build).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_VLXI_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()

file(GLOB_RECURSE compressed "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/vlxi/changelog"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/vlxi/README.md")
foreach(file ${compressed})
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
