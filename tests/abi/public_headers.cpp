// The public headers, apart from the one that defines the shared-memory segment, compile without
// Boost.Interprocess: its version then shapes neither their includers nor the exported layout.
#include "VBFFile.h"
#include "VFile.h"
#include "VZippedSegment.h"
#include "VornCore.h"
#include "VornDbl.h"
#include "VornJson.h"
#include "VornJsonProps.h"
#include "VornOme.h"
#include "VornPropCast.h"
#include "VornProps.h"
#include "VornPropsXml.h"
#include "VornRemoteFile.h"
#include "VornRemoteStack.h"
#include "VornSlot.h"
#include "VornStacks.h"
#include "VornUnits.h"

#ifdef BOOST_INTERPROCESS_DETAIL_WORKAROUND_HPP
#error "a public header includes Boost.Interprocess"
#endif
