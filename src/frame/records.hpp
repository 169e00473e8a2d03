// The records and enumerations of the type library.
#pragma once

#include "tallyra/typeinfo.hpp"

namespace tallyra::frame {

const RecordTypeRef& T_Target();

std::vector<EnumInfo> type_library_enums();

}  // namespace tallyra::frame
