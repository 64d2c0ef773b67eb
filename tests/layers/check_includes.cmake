# cmake -DSOURCE_DIR=... -DSDK_UI_NAME_RULES=*_panel.cpp;... -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)
# The layering rules that the linker alone cannot see:
#   - a kit source outside sdk_ui (see sdk/CMakeLists.txt) includes no control, painter or window
#     header, nor a header of an sdk_ui component;
#   - no product source (platform, sdk, game, app) includes a test double or names a path under
#     tests/ in a string, except the test doubles themselves;
#   - a kit or game source includes no third-party header: its <...> includes are the standard
#     library's, its "..." includes the project's own (platform/ wraps everything else).
set(problems "")

function(includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The sdk_ui naming rules as a regular expression over file names, headers included.
set(ui_patterns "")
foreach(rule IN LISTS SDK_UI_NAME_RULES)
  string(REPLACE "*" "" suffix "${rule}")
  string(REPLACE ".cpp" "" suffix "${suffix}")
  list(APPEND ui_patterns "${suffix}")
endforeach()
if(NOT ui_patterns)
  message(FATAL_ERROR "no sdk_ui naming rules given")
endif()
list(JOIN ui_patterns "|" ui_alternatives)
set(ui_name "(${ui_alternatives})\\.(cpp|h)$")

file(GLOB sdk_files ${SOURCE_DIR}/sdk/*.cpp ${SOURCE_DIR}/sdk/*.h)
foreach(file IN LISTS sdk_files)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "${ui_name}")
    continue()
  endif()
  includes_of(${file} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "\"platform/ui/" OR line MATCHES "\"sdk/[^\"]*${ui_name}\"")
      string(APPEND problems "\n  sdk/${name} draws: ${line}")
    endif()
  endforeach()
endforeach()

file(GLOB above_platform RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/sdk/*.cpp ${SOURCE_DIR}/sdk/*.h
  ${SOURCE_DIR}/game/*.cpp ${SOURCE_DIR}/game/*.h)
foreach(file IN LISTS above_platform)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^[a-z_]+$")
        string(APPEND problems "\n  ${file} includes a third-party header: ${line}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^(platform|sdk|game)/")
        string(APPEND problems "\n  ${file} includes a header from outside the project: ${line}")
      endif()
    else()
      string(APPEND problems "\n  ${file} includes what cannot be checked: ${line}")
    endif()
  endforeach()
endforeach()

set(test_doubles platform/core/tree_harness.h platform/net/http_fake.h platform/net/memory_transport.h)
set(double_sources ${test_doubles} platform/net/http_fake.cpp platform/net/memory_transport.cpp)
file(GLOB_RECURSE product_files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/sdk/*.cpp
  ${SOURCE_DIR}/sdk/*.h ${SOURCE_DIR}/game/*.cpp ${SOURCE_DIR}/game/*.h
  ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h)
if(NOT product_files)
  message(FATAL_ERROR "no product sources under ${SOURCE_DIR}")
endif()
foreach(file IN LISTS product_files)
  if(file IN_LIST double_sources)
    continue()
  endif()
  includes_of(${SOURCE_DIR}/${file} lines)
  foreach(line IN LISTS lines)
    foreach(double IN LISTS test_doubles)
      if(line MATCHES "\"${double}\"")
        string(APPEND problems "\n  ${file} includes the test double ${double}")
      endif()
    endforeach()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/${file} paths REGEX "\"[^\"]*tests/")
  foreach(line IN LISTS paths)
    string(STRIP "${line}" line)
    string(APPEND problems "\n  ${file} reaches into tests/: ${line}")
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "sources outside their layer:${problems}")
endif()
list(LENGTH product_files count)
message(STATUS "${count} product sources checked")
