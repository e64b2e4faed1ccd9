// fuzz_json.cpp -- JSON text read in chunks; the objects read written and read again.
#include <sstream>

#include "VornJson.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 16;  // the reader keeps its state between chunks
  const char* cur = reinterpret_cast<const char*>(data + 1);
  const char* const end = reinterpret_cast<const char*>(data + size);
  try {
    Json::Reader reader;
    while (cur != end) {
      const char* const stop = end - cur > static_cast<std::ptrdiff_t>(chunk) ? cur + chunk : end;
      while (cur != stop) {
        if (!reader.read(cur, stop)) break;
        std::ostringstream text;
        text << reader.object();
        const std::string written = text.str();
        Json::Reader again;
        const char* from = written.data();
        const char* const to = written.data() + written.size();
        again.read(from, to);
        reader.clear();
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
