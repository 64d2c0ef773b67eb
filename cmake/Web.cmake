# The game as a browser page, built with Emscripten (scripts/build-web configures it with emcmake).
# The same platform/core, platform/net, platform/ui, sdk and game sources as the desktop; the
# backends of platform/web take the place of platform/native's. Makes ravelmoor.js (the loader)
# and ravelmoor.wasm; scripts/build-web gathers them with the page, the art and the fonts.
#
# Needs RAVELMOOR_WEB_DEPS: a folder holding the sources of the libraries the desktop build links
# from Debian and the page compiles itself, of the same versions: simdjson's single-file sources
# (simdjson.h, simdjson.cpp) and RE2 (re2/), which scripts/build-web fetches.
set(RAVELMOOR_WEB_DEPS "" CACHE PATH "Folder with the sources of simdjson and RE2")
if(NOT EXISTS "${RAVELMOOR_WEB_DEPS}/simdjson.cpp" OR
   NOT EXISTS "${RAVELMOOR_WEB_DEPS}/re2/re2/unicode_groups.cc")
  message(FATAL_ERROR "RAVELMOOR_WEB_DEPS must name the folder scripts/build-web fills")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Exceptions stay on: nlohmann's parser and the tree's guard around hooks rely on them.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# The header-only libraries come from the host's Debian packages; only their folders are put on
# the include path, never the host's system headers.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_dir nlohmann tsl)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_host_headers}/${_dir} SYMBOLIC)
endforeach()
file(COPY_FILE ${RAVELMOOR_WEB_DEPS}/simdjson.h ${_host_headers}/simdjson.h ONLY_IF_DIFFERENT)
add_library(web_host_headers INTERFACE)
target_include_directories(web_host_headers SYSTEM INTERFACE ${_host_headers})

add_library(simdjson_web STATIC ${RAVELMOOR_WEB_DEPS}/simdjson.cpp)
target_include_directories(simdjson_web SYSTEM PUBLIC ${_host_headers})
# A 32-bit target: simdjson says so once per file, and runs its portable kernel.
target_compile_definitions(simdjson_web PUBLIC SIMDJSON_NO_PORTABILITY_WARNING=1
  SIMDJSON_EXCEPTIONS=0)
target_compile_options(simdjson_web PRIVATE -w)

set(_re2 ${RAVELMOOR_WEB_DEPS}/re2)
set(_re2_sources bitstate compile dfa filtered_re2 mimics_pcre nfa onepass parse perl_groups
  prefilter prefilter_tree prog re2 regexp set simplify stringpiece tostring unicode_casefold
  unicode_groups)
list(TRANSFORM _re2_sources PREPEND ${_re2}/re2/)
list(TRANSFORM _re2_sources APPEND .cc)
add_library(re2_web STATIC ${_re2_sources} ${_re2}/util/rune.cc ${_re2}/util/strutil.cc)
target_include_directories(re2_web SYSTEM PUBLIC ${_re2})
target_compile_options(re2_web PRIVATE -w)

include(cmake/BuildEnvironment.cmake)

set(_platform_web ${CMAKE_SOURCE_DIR}/platform/web)
file(GLOB _core CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/core/*.cpp)
file(GLOB _net CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/net/*.cpp)
# Test doubles stay out; the default HTTP transport is the page's fetch instead of libcurl.
list(REMOVE_ITEM _net ${CMAKE_SOURCE_DIR}/platform/net/http_fake.cpp
  ${CMAKE_SOURCE_DIR}/platform/net/memory_transport.cpp
  ${CMAKE_SOURCE_DIR}/platform/net/http_transport.cpp)
file(GLOB _ui CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/ui/*.cpp)

add_library(platform STATIC ${_core} ${_net}
  ${CMAKE_SOURCE_DIR}/platform/native/http_null.cpp
  ${_platform_web}/crypto_web.cpp ${_platform_web}/ini.cpp ${_platform_web}/os_web.cpp
  ${_platform_web}/http_fetch.cpp ${_platform_web}/web_page_browser.cpp
  ${_platform_web}/connector_web.cpp)
target_include_directories(platform PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# ini.h of the browser build sits in platform/web, where settings.cpp finds it.
target_include_directories(platform PRIVATE ${_platform_web})
target_compile_definitions(platform PRIVATE RAVELMOOR_SOURCE_DIR="/ravelmoor")
target_link_libraries(platform PUBLIC web_host_headers PRIVATE simdjson_web re2_web)

add_library(platform_ui STATIC ${_ui} ${_platform_web}/painter_canvas.cpp
  ${_platform_web}/window_web.cpp ${_platform_web}/audio_web.cpp)
target_compile_definitions(platform_ui PRIVATE RAVELMOOR_SOURCE_DIR="/ravelmoor")
target_link_libraries(platform_ui PUBLIC platform)

add_subdirectory(sdk)
add_subdirectory(game)

add_executable(ravelmoor ${CMAKE_SOURCE_DIR}/app/web_main.cpp
  ${CMAKE_SOURCE_DIR}/app/game_globals.cpp)
target_link_libraries(ravelmoor PRIVATE game sdk_ui sdk platform_ui platform)
set(_js_libraries ${_platform_web}/ravelmoor_web.js ${_platform_web}/ravelmoor_web_net.js
  ${_platform_web}/ravelmoor_web_audio.js)
set_property(TARGET ravelmoor APPEND PROPERTY LINK_DEPENDS ${_js_libraries}
  ${CMAKE_SOURCE_DIR}/project.cfg)
target_link_options(ravelmoor PRIVATE
  "SHELL:--js-library ${_platform_web}/ravelmoor_web.js"
  "SHELL:--js-library ${_platform_web}/ravelmoor_web_net.js"
  "SHELL:--js-library ${_platform_web}/ravelmoor_web_audio.js"
  -lidbfs.js
  "SHELL:--embed-file ${CMAKE_SOURCE_DIR}/project.cfg@/ravelmoor/project.cfg"
  "SHELL:-s MODULARIZE=1" "SHELL:-s EXPORT_ES6=1" "SHELL:-s EXPORT_NAME=createRavelmoor"
  "SHELL:-s ALLOW_MEMORY_GROWTH=1" "SHELL:-s INITIAL_MEMORY=67108864"
  "SHELL:-s ENVIRONMENT=web" "SHELL:-s EXIT_RUNTIME=0"
  "SHELL:-s EXPORTED_RUNTIME_METHODS=['FS','UTF8ToString','stringToUTF8','lengthBytesUTF8']"
  "SHELL:-s EXPORTED_FUNCTIONS=['_main','_malloc','_free','_rm_page_callback','_rm_automation','_rm_frame_stats','_rm_account_check','_rm_probe']")
