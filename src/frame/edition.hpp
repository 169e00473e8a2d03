// The two editions built from these sources: the current one (type library 5.0) and the
// compatibility edition (2.0), chosen by the TALLYRA_COMPAT build option.
#pragma once

namespace tallyra::frame {

enum class Edition { Current, Compat };

#if defined(TALLYRA_COMPAT) && TALLYRA_COMPAT
inline constexpr Edition kEdition = Edition::Compat;
#else
inline constexpr Edition kEdition = Edition::Current;
#endif

// The system database's file name in the component's folder, per edition.
constexpr const char* database_file(Edition e) {
    return e == Edition::Compat ? "SysInfo.dat" : "RptSysInfo.mdb";
}
inline constexpr const char* kDatabaseFile = database_file(kEdition);

}  // namespace tallyra::frame
