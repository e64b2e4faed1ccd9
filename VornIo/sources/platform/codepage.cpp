// codepage.cpp -- the local 8-bit code page: UTF-8 on Linux.
#include "platform/codepage.h"

namespace vorn::platform {
namespace {
unsigned int g_codepage_override = 0;
}  // namespace

unsigned int local_codepage() { return g_codepage_override ? g_codepage_override : 65001u; }

void set_local_codepage_override(unsigned int cp) { g_codepage_override = cp; }

}  // namespace vorn::platform
