# Installs the component COMPONENT (default: the command line, cli) of the build BUILD into a fresh
# PREFIX and fails unless every file of FILES (a ;-list, relative to PREFIX) is there.
if(NOT COMPONENT)
  set(COMPONENT cli)
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component ${COMPONENT}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
foreach(f IN LISTS FILES)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
