// The rights of the report system, declared once: the bits of user and report rights words
// (enumeration rptRights of the type library) and the right codes the host's security service
// answers for.
#pragma once

#include <cstdint>

namespace tallyra::rights {

// rptRights: bits of a rights word.
inline constexpr int32_t rptChangeRC = 1;
inline constexpr int32_t rptHideRC = 16;
inline constexpr int32_t rptChangeCell = 256;
inline constexpr int32_t rptChangePage = 4096;
inline constexpr int32_t rptChangeKeyWord = 8192;
inline constexpr int32_t rptManager = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t rptAddNew = 1073741824;
inline constexpr int32_t rptOpenRpt = 536870912;
inline constexpr int32_t rptOpenAllRpt = 134217728;

// The host's right codes.
inline constexpr int32_t kHostOpenReport = 1048576;
inline constexpr int32_t kHostChangeCell = 2097152;
inline constexpr int32_t kHostChangeRC = 4194304;
inline constexpr int32_t kHostHideRC = 8388608;
inline constexpr int32_t kHostChangePage = 16777216;
inline constexpr int32_t kHostChangeKeyWord = 33554432;
inline constexpr int32_t kHostAddNew = 67108864;
inline constexpr int32_t kHostOpenAllReports = 134217728;
inline constexpr int32_t kHostManager = 524288;
inline constexpr int16_t kHostDeleteCsSample = 256;

struct Named {
    const char* name;  // the short name people use ("ChangeRC")
    int32_t value;
};

// The bits of rptRights in the type library's order; the member name is "rpt" + name.
inline constexpr Named kReportBits[] = {
    {"ChangeRC", rptChangeRC},
    {"HideRC", rptHideRC},
    {"ChangeCell", rptChangeCell},
    {"ChangePage", rptChangePage},
    {"ChangeKeyWord", rptChangeKeyWord},
    {"Manager", rptManager},
    {"AddNew", rptAddNew},
    {"OpenRpt", rptOpenRpt},
    {"OpenAllRpt", rptOpenAllRpt},
};

// The host's right codes by the names its configuration uses.
inline constexpr Named kHostCodes[] = {
    {"OpenReport", kHostOpenReport}, {"ChangeCell", kHostChangeCell},
    {"ChangeRC", kHostChangeRC},     {"HideRC", kHostHideRC},
    {"ChangePage", kHostChangePage}, {"ChangeKeyWord", kHostChangeKeyWord},
    {"AddNew", kHostAddNew},         {"OpenAllReports", kHostOpenAllReports},
    {"Manager", kHostManager},       {"DeleteCsSample", kHostDeleteCsSample},
};

}  // namespace tallyra::rights
