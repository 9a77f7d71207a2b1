# A test that runs past its timeout counts as hung. The sanitizer builds run several times slower
# (ten times and more under ThreadSanitizer when the machine is busy), so their tests get three
# times as long. clipmere_timeout(VAR SECONDS) sets VAR to SECONDS scaled for this build.
if(CLIPMERE_SANITIZE OR CLIPMERE_TSAN)
  set(CLIPMERE_TIMEOUT_SCALE 3)
else()
  set(CLIPMERE_TIMEOUT_SCALE 1)
endif()
function(clipmere_timeout var seconds)
  math(EXPR scaled "${seconds} * ${CLIPMERE_TIMEOUT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# clipmere_test(NAME SOURCES... LIBS libs... [TIMED filter])
# Builds one GoogleTest program (linked with testsupport/) and registers its tests with CTest. Tests run with
# QT_QPA_PLATFORM=offscreen and a private XDG environment (cmake/testenv.cpp) so that they
# never touch the user's settings. TIMED is a GoogleTest filter ("Suite.*:Other.Name") of the
# tests that time real sound devices, the sound server or recordings against the clock: they
# carry the label "timed" and run one at a time (scripts/test.sh runs them after the others).
function(clipmere_test name)
  cmake_parse_arguments(T "" "TIMED" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/testenv.cpp)
  target_compile_definitions(${name} PRIVATE
    CLIPMERE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CLIPMERE_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  clipmere_timeout(timeout 300)
  # The environment itself is set by testenv.cpp inside the program (a list here would be
  # split by gtest_discover_tests).
  if(T_TIMED)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_TIMED}"
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_TIMED}"
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout}
                                    LABELS timed RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
  endif()
endfunction()

# clipmere_library(NAME SOURCES... [LIBS ...]): a static library of one subsystem.
function(clipmere_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT L_SOURCES)
    # A library whose sources have not landed yet still links.
    set(empty ${CMAKE_BINARY_DIR}/generated/empty_${name}.cpp)
    file(WRITE ${empty} "// ${name} has no sources yet\n")
    set(L_SOURCES ${empty})
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
endfunction()

# clipmere_window_code(TARGET [SHELL]): the target is window code (the main window, dialogs, the
# effect bar): the model's mutators are unavailable in it and the project values, the model and
# the selection read-only, so it changes the model only through project/edits
# (project/modelonly.h). SHELL: the main window, where the point lists of parameters are
# read-only too.
function(clipmere_window_code target)
  cmake_parse_arguments(W "SHELL" "" "" ${ARGN})
  target_compile_definitions(${target} PRIVATE CLIPMERE_WINDOW_CODE)
  if(W_SHELL)
    target_compile_definitions(${target} PRIVATE CLIPMERE_SHELL_CODE)
  endif()
endfunction()

# clipmere_tests_and_benchmarks(): adds the folder's tests/ when tests are built (BUILD_TESTING)
# and its bench/ when benchmarks are (CLIPMERE_BENCHMARKS).
macro(clipmere_tests_and_benchmarks)
  if(BUILD_TESTING)
    add_subdirectory(tests)
  endif()
  if(CLIPMERE_BENCHMARKS)
    add_subdirectory(bench)
  endif()
endmacro()

# clipmere_sanitizer_defaults(DIR): every program defined in DIR and the folders below it is
# compiled with the address-sanitizer runtime's defaults (cmake/sanitizer_defaults.cpp). A
# definition in a static library would not be linked: the runtime already defines a weak one.
function(clipmere_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    clipmere_sanitizer_defaults(${subdir})
  endforeach()
endfunction()
