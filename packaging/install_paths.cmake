# Run by `cmake --install` (and by cpack): writes the files that name installed paths, links the
# three programs into bin/, and strips the programs when asked to (--strip, CPACK_STRIP_FILES).
# Paths inside the files are final ones (no DESTDIR); files go below DESTDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(stage "$ENV{DESTDIR}${prefix}")
set(OSTREL_APP_DIR "${prefix}/${OSTREL_APP_DIR_NAME}")

# An Exec value quotes a path that holds a space.
set(OSTREL_EXEC "${prefix}/bin/ostrel")
if(OSTREL_EXEC MATCHES " ")
  set(OSTREL_EXEC "\"${OSTREL_EXEC}\"")
endif()

function(ostrel_write_template template destination)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  configure_file("${OSTREL_PACKAGING_DIR}/${template}" "${stage}/${destination}/${name}" @ONLY)
  message(STATUS "Installing: ${stage}/${destination}/${name}")
endfunction()

ostrel_write_template(com.quillfen.ostrel.desktop.in share/applications)
ostrel_write_template(systemd/com.quillfen.varnholt.service.in share/systemd/user)
ostrel_write_template(systemd/com.quillfen.ostrel.service.in share/systemd/user)

set(programs
  ostrel ostrel
  varnholt-service varnholt-service-${OSTREL_TARGET_TRIPLE}
  ostrel-service ostrel-service-${OSTREL_TARGET_TRIPLE})
file(MAKE_DIRECTORY "${stage}/bin")
while(programs)
  list(POP_FRONT programs link target)
  file(CREATE_LINK "../${OSTREL_APP_DIR_NAME}/${target}" "${stage}/bin/${link}" SYMBOLIC)
  message(STATUS "Installing: ${stage}/bin/${link} -> ../${OSTREL_APP_DIR_NAME}/${target}")
  if(CMAKE_INSTALL_DO_STRIP AND OSTREL_STRIP)
    execute_process(COMMAND "${OSTREL_STRIP}" "${stage}/${OSTREL_APP_DIR_NAME}/${target}")
  endif()
endwhile()
