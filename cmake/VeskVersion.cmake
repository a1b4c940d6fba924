# The short commit id of the build, read from git at configure time.
# Outside a checkout (a source tarball) it is "00000000".
set(VESK_COMMIT "00000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _vesk_commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vesk_git_rc ERROR_QUIET)
  if(_vesk_git_rc EQUAL 0 AND _vesk_commit MATCHES "^[0-9a-f]+$")
    string(SUBSTRING ${_vesk_commit} 0 8 VESK_COMMIT)
  endif()
  # Configure again when HEAD moves, so the version text follows the checkout.
  if(EXISTS ${CMAKE_SOURCE_DIR}/.git/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/HEAD)
    if(EXISTS ${CMAKE_SOURCE_DIR}/.git/refs/heads/main)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/refs/heads/main)
    endif()
  endif()
endif()
message(STATUS "vesk commit: ${VESK_COMMIT}")
