# Run by CPack before it packs. Debian packages hold their manual pages and changelogs
# compressed, with no name or time stamp inside, so that the package is the same bytes every
# build; and their programs without the compilers' marks (.comment), which a program does not need.
file(GLOB_RECURSE compressed "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.[1-9]"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(file ${compressed})
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not compress ${file}")
  endif()
endforeach()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program ${programs})
  execute_process(COMMAND objcopy --remove-section=.comment "${program}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()
# The spelling lintian flags is the program's own text, which its users know it by.
file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides/clothing"
     "# \"Successfuly\" is the screens' own word, kept as the system has always shown it.\n"
     "clothing: spelling-error-in-binary Successfuly Successfully [usr/bin/clothing]\n")
