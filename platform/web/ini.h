#pragma once

// The settings-file reader of the browser build, with the interface of the desktop's inih
// (platform/core/settings.cpp includes it as <ini.h>): "[section]" lines, "name = value" or
// "name: value" lines, ";" and "#" comment lines, ";" comments after a blank in a value, indented
// lines continuing the previous value (comment and all), a UTF-8 byte order mark ignored.
#include <cstdio>

extern "C" {
// Called once per value; answers nonzero to go on.
typedef int (*ini_handler)(void* user, const char* section, const char* name, const char* value);
// 0 when every line was understood, else the number of the first line that was not (or whose
// handler answered 0); -1 when the file cannot be read.
int ini_parse_file(FILE* file, ini_handler handler, void* user);
int ini_parse_string(const char* text, ini_handler handler, void* user);
}
