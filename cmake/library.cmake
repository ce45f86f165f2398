# liborvane, the installed C++ library (orvane::orvane), with its CMake package and pkg-config
# file. Only the public API is exported from the shared library.
include(CMakePackageConfigHelpers)

add_library(orvane_library ${ORVANE_LAYER_OBJECTS})
add_library(orvane::orvane ALIAS orvane_library)
set_target_properties(orvane_library PROPERTIES
  OUTPUT_NAME orvane
  EXPORT_NAME orvane
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
target_include_directories(orvane_library PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${ORVANE_GENERATED_INCLUDE}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(orvane_library PUBLIC opencv_core opencv_imgproc)
# The headers need C++17; the library itself is built as C++20.
target_compile_features(orvane_library PUBLIC cxx_std_17)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)
install(TARGETS orvane_library EXPORT orvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Only the public headers (listed and checked in the top-level CMakeLists.txt) are installed.
list(TRANSFORM ORVANE_PUBLIC_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/include/orvane/)
list(TRANSFORM ORVANE_GENERATED_HEADERS PREPEND ${ORVANE_GENERATED_INCLUDE}/orvane/)
install(FILES ${ORVANE_PUBLIC_HEADERS} ${ORVANE_GENERATED_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${ORVANE_CMAKE_DIR})

configure_package_config_file(cmake/orvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
# Before 1.0 a minor version may change the API, so only the same minor version matches.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake DESTINATION ${ORVANE_CMAKE_DIR})

# pkg-config: the headers include OpenCV's, so OpenCV is a public requirement. The prefix is
# found from the file's own place, so that an install with --prefix elsewhere stays right. Libs
# carry the library folder as run-time path, so a program runs without LD_LIBRARY_PATH. Cflags
# hold only the include folder: the headers need no more than C++17, and a -std=c++20 there
# would make OpenCV's own headers warn about their enum arithmetic in every consumer.
set(ORVANE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX /root/${ORVANE_PC_DIR} /root)
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX ${ORVANE_PC_TO_PREFIX})
configure_file(cmake/orvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orvane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvane.pc DESTINATION ${ORVANE_PC_DIR})
