# qh_module(NAME SOURCES... [LIBS ...])
#   Builds NAME_core (static, internal symbols hidden) and the module
#   lib/libNAME.so from it. Tests link NAME_core to reach internals.
function(qh_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_core STATIC ${M_SOURCES})
  target_include_directories(${name}_core PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_core PUBLIC quillhost ${M_LIBS})
  add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${name} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_core>" quillhost ${M_LIBS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module_exports.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module_exports.map)
  # Installed with its public headers (include/<name>/) as quillhost::<name>.
  target_include_directories(${name} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
  target_link_libraries(${name} INTERFACE quillhost)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} EXPORT quillhostTargets LIBRARY DESTINATION lib)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION include)
  endif()
  set_property(GLOBAL APPEND PROPERTY QH_MODULES ${name})
  if(NOT QH_FUZZ)
    # clang's sanitizer runtime lives in the executable, so only gcc builds
    # can insist that every symbol resolves.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# qh_test(NAME SOURCES... LIBS ... [LABELS ...])
#   LABELS threads marks programs that ThreadSanitizer runs (./build.sh tsan).
function(qh_test name)
  if(NOT QH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillhost_testsupport GTest::gtest GTest::gtest_main)
  set(labels "")
  if(T_LABELS)
    # threaded programs: a lost wake-up fails by time instead of hanging CI
    set(labels LABELS "${T_LABELS}" TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "QUILLHOST_MODULE_PATH=${CMAKE_BINARY_DIR}/lib" ${labels} DISCOVERY_TIMEOUT 60)
endfunction()

# qh_module_tree(NAME DIRS...): a module whose sources are every .cpp/.c in
# its folder and the listed subfolders, and whose tests are tests/*_test.cpp
# (one test program, NAME_test, labelled ${QH_MODULE_TEST_LABELS} when the
# module's CMakeLists sets it). Adding a file needs no edit here.
function(qh_module_tree name)
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(d ${ARGN})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  qh_module(${name} SOURCES ${sources} LIBS ${QH_MODULE_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cpp)
  if(tests)
    qh_test(${name}_test SOURCES ${tests} LIBS ${name}_core LABELS ${QH_MODULE_TEST_LABELS})
  endif()
endfunction()
