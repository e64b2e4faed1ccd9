// fuzz_ome.cpp -- an OME-XML document read into JSON and bound by the OME views, which read
// every image with its channels and planes and then write the document.
#include <sstream>

#include "VornOme.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* cur = reinterpret_cast<const char*>(data);
  Json::Value document;
  try {
    Json::XmlReader reader(document);
    if (!reader.read(cur, cur + size)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  try {
    Json::Field<Json::Map> field(document);
    Ome::OME ome(field);
    for (const auto& image : ome.Images.views) {
      (void)image->DimensionOrder.get<Ome::DimensionOrder>();
      (void)image->Type.get<Ome::Type>();
      for (const auto& plane : image->Planes.views) {
        (void)plane->DeltaT.is_null();
        if (!plane->TheZ.is_null()) (void)plane->TheZ.get<std::int64_t>();
      }
      try {
        if (!image->SizeC.is_null() && image->SizeC.get<std::int64_t>() <= 64) image->create_channels();
      } catch (const std::exception&) {
      }
    }
    for (const auto& instrument : ome.Instruments.views) (void)instrument->LightSources.views.size();
    std::ostringstream text;
    Json::write_xml(document, text);
  } catch (const std::exception&) {
  }
  return 0;
}
