// The records and enumerations of the type library.
#pragma once

#include "tallyra/typeinfo.hpp"

namespace tallyra::frame {

const RecordTypeRef& T_Target();
// One detail row of a filed company report: lPage, lCompanyID, lRptGroupID, lYear, lPeriod.
const RecordTypeRef& T_Detail();

// One report group of the consolidation report server: seven fields in the compatibility edition,
// ten in the current one (sRptType, bIsExistSingle, bIsExistElim after dateUptDate).
const RecordTypeRef& TRptGroup();
// One currency of the consolidation report server: lngCurrencyID, sCurrencyNum, sCurrencyName.
const RecordTypeRef& TCsCurrency();

std::vector<EnumInfo> type_library_enums();

}  // namespace tallyra::frame
