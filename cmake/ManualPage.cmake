# iif_manual_page(PAGE): the manual page PAGE (e.g. iif.1) of this folder, with
# the project's version in its title line, compressed as manual pages are
# installed (-n: no time stamp, so that the package is the same from build to
# build), built with everything and installed into man1.
function(iif_manual_page page)
  configure_file(${page} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/${page} > ${page}.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}
    COMMENT "Compressing the manual page ${page}")
  string(REPLACE "." "_" target manual_${page})
  add_custom_target(${target} ALL DEPENDS ${page}.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
