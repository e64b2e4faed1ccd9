// codepage.h -- the process's local 8-bit code page, with an override for tests.
#pragma once

namespace vorn::platform {

/// The code page of the process's 8-bit text: 65001 (UTF-8) on this platform, or the override.
unsigned int local_codepage();
/// Makes local_codepage() answer cp (0 restores the platform's answer). Meant for tests.
void set_local_codepage_override(unsigned int cp);

}  // namespace vorn::platform
