// The edition these sources are built as, chosen by the TALLYRA_COMPAT build option.
#pragma once

#include "tallyra/edition.hpp"

namespace tallyra::frame {

using ::tallyra::database_file;
using ::tallyra::Edition;

#if defined(TALLYRA_COMPAT) && TALLYRA_COMPAT
inline constexpr Edition kEdition = Edition::Compat;
#else
inline constexpr Edition kEdition = Edition::Current;
#endif

inline constexpr const char* kDatabaseFile = database_file(kEdition);

}  // namespace tallyra::frame
