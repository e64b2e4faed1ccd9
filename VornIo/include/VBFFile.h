// VBFFile.h -- VBF stack files: a chain of stacks in one file, each optionally zlib-compressed.
#pragma once

#include "VornCore.h"

extern "C" {
/// The text of a VBF error code, "Error in vbf module: <category>". A negative code describes the
/// last processed error instead: its category, then a line feed and its report; the code itself
/// only selects that. Code 0 gives "". The text lives in one process-wide buffer of 2048 bytes
/// (longer texts are cut) that every call overwrites.
VORN_API const char* vorn_bf_get_errorstring(int code);
}
