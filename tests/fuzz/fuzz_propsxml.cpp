// fuzz_propsxml.cpp -- property XML read in every format; what reads is written and read again.
#include "VornPropsXml.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int flags = data[0] % 4;  // detect, the LVData flavour, the own format, an unknown one
  const std::string xml = vorn::fuzz::text(data + 1, size - 1);
  VProp prop;
  try {
    vorn_import_xml(xml, prop, flags);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    std::string text;
    vorn_export_xml(text, prop, 2);
    VProp back;
    vorn_import_xml(text, back, 2);
  } catch (const std::exception&) {
  }
  return 0;
}
