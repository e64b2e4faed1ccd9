// document.cpp -- Ome::OME: the root element of the OME-XML document of a stack file.
#include "VornOme.h"

namespace Ome {

namespace {

const char* const ome_namespace = "http://www.openmicroscopy.org/Schemas/OME/2015-01";
const char* const xsi_namespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const schema_location =
    "http://www.openmicroscopy.org/Schemas/OME/2015-01 "
    "http://www.openmicroscopy.org/Schemas/OME/2015-01/ome.xsd";

}  // namespace

OME::OME(MapField& document)
    : Root(document["ome:OME"]),
      XmlnsOme(Root["xmlns:ome"], ome_namespace),
      XmlnsXsi(Root["xmlns:xsi"], xsi_namespace),
      SchemaLocation(Root["xsi:schemaLocation"], schema_location),
      UUID(Root["UUID"]),
      Creator(Root["Creator"]),
      Content(Root[""]),
      Instruments(Content),
      Images(Content) {}

OME::~OME() = default;

}  // namespace Ome
