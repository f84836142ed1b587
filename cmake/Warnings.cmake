# Project-wide compile settings applied to every target of ours.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
                    -Wimplicit-fallthrough)
if(CARDLARK_WERROR)
  add_compile_options(-Werror)
endif()
if(CARDLARK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds a GoogleTest executable and registers its tests with CTest.
#   cardlark_add_test(NAME name SOURCES ... LIBS ... [PROPERTIES name value ...])
include(GoogleTest)
# Each test program runs as one ctest test by default: under the sanitizers a
# process costs a quarter of a second or more to start and end, which, paid
# once per case, was most of the suite's time. CARDLARK_TEST_EACH_CASE=ON
# registers every case as a ctest test of its own (ctest -R by case name, each
# case in a fresh process).
option(CARDLARK_TEST_EACH_CASE "Run every test case in a process of its own" OFF)
function(cardlark_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CARDLARK_TEST_EACH_CASE)
    # One value per property: gtest_discover_tests splits a list value into
    # separate words, which shifts every later name and value by one (the
    # fixtures and RUN_SERIAL given in T_PROPERTIES were then lost).
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
                                    ENVIRONMENT_MODIFICATION TZ=set:UTC ${T_PROPERTIES})
  else()
    if(CMAKE_CROSSCOMPILING)
      # Under Wine, in the build's own prefix (tests/CMakeLists.txt makes it).
      list(APPEND T_PROPERTIES FIXTURES_REQUIRED wine_prefix)
      add_test(NAME ${T_NAME} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME} PROPERTIES
                           ENVIRONMENT "WINEPREFIX=${CARDLARK_WINEPREFIX};WINEDEBUG=-all"
                           ENVIRONMENT_MODIFICATION TZ=set:UTC ${T_PROPERTIES})
      return()
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
                                              ENVIRONMENT_MODIFICATION TZ=set:UTC ${T_PROPERTIES})
  endif()
endfunction()
