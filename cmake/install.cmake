# The installed package: every module collected by qh_module (global property
# QH_MODULES), libquillhost, the program, the public headers and the
# documentation, with a CMake package (quillhost::host, quillhost::<module>)
# and a pkg-config file per library. New modules need no edit here.
include(CMakePackageConfigHelpers)

get_property(QH_MODULES GLOBAL PROPERTY QH_MODULES)
set(qh_cmakedir lib/cmake/quillhost)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/quillhost DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/quillhost)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/quillhost)

install(EXPORT quillhostTargets NAMESPACE quillhost:: DESTINATION ${qh_cmakedir})
set(QH_MODULE_DIR lib)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quillhostConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/quillhostConfig.cmake INSTALL_DESTINATION ${qh_cmakedir}
  PATH_VARS QH_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/quillhostConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/quillhostConfig.cmake
  ${CMAKE_BINARY_DIR}/package/quillhostConfigVersion.cmake DESTINATION ${qh_cmakedir})

# pkg-config: paths relative to the .pc file, so the package works wherever
# `cmake --install --prefix` put it. A sanitizer build says so in Libs: its
# libraries need the sanitizer runtimes in the program that links them.
set(QH_PC_SANITIZE "")
if(QH_SANITIZE)
  set(QH_PC_SANITIZE " -fsanitize=address,undefined")
endif()
list(JOIN QH_MODULES " " QH_PC_MODULES)
set(QH_PC_NAME quillhost)
set(QH_PC_DESCRIPTION "host services of the quillhost modules")
set(QH_PC_REQUIRES "")
set(QH_PC_LIB quillhost)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quillhost.pc.in ${CMAKE_BINARY_DIR}/package/quillhost.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/quillhost.pc DESTINATION lib/pkgconfig)
foreach(m ${QH_MODULES})
  set(QH_PC_NAME quillhost-${m})
  set(QH_PC_DESCRIPTION "the ${m} module of quillhost")
  set(QH_PC_REQUIRES "quillhost = ${PROJECT_VERSION}")
  set(QH_PC_LIB ${m})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quillhost.pc.in ${CMAKE_BINARY_DIR}/package/quillhost-${m}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/quillhost-${m}.pc DESTINATION lib/pkgconfig)
endforeach()
