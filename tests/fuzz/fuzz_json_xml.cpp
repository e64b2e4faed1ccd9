// fuzz_json_xml.cpp -- the XML form of JSON values read; what reads written and read again.
#include <sstream>

#include "VornJson.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* cur = reinterpret_cast<const char*>(data);
  const char* const end = cur + size;
  try {
    Json::Value value;
    Json::XmlReader reader(value);
    // The same value is handed to the reader for every read, and the loop runs while input remains
    // and read returns true, so each such read is written as XML and read back.
    while (cur != end && reader.read(cur, end)) {
      std::ostringstream text;
      Json::write_xml(value, text);
      const std::string written = text.str();
      Json::Value back;
      Json::XmlReader again(back);
      const char* from = written.data();
      const char* const to = written.data() + written.size();
      // The second read's result is not checked; an exception from it ends the whole input at the
      // outer catch.
      again.read(from, to);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
