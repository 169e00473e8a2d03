// An error as an automation object (Number, Source, Description, HelpFile, HelpContext), for
// handing a trapped error to someone who reports it.
#pragma once

#include "tallyra/dispatch.hpp"

namespace tallyra {

class TALLYRA_API ErrorObject final : public AutoObject<ErrorObject> {
  public:
    explicit ErrorObject(ErrorInfo info) : info_(std::move(info)) {}
    static const Interface<ErrorObject>& interface();

    int32_t Number() { return info_.number; }
    Text Source() { return info_.source; }
    Text Description() { return info_.description; }
    Text HelpFile() { return info_.help_file; }
    int32_t HelpContext() { return info_.help_context; }

  private:
    ErrorInfo info_;
};

TALLYRA_API ObjectRef error_object(const AutomationError& e);

}  // namespace tallyra
