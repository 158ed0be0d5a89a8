# Discovery, full scans, file watching and the folder listings of every snapshot.
# Included by watcher/CMakeLists.txt.
add_library(ostrel_scanning STATIC
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_watching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_contents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/full_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_filter.cpp
)
target_include_directories(ostrel_scanning PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ostrel_scanning PUBLIC ostrel_core ostrel_platform)

ostrel_add_test(scanning_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/discovery_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_watching_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folder_contents_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/full_scan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scan_filter_test.cpp
  LIBS ostrel_scanning
  LABELS unit)
