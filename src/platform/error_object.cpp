/*
 * Wraps the details of an AutomationError in an automation object whose properties can be read by
 * name or id.
 */
#include "tallyra/error_object.hpp"

namespace tallyra {

const Interface<ErrorObject>& ErrorObject::interface() {
    // Built on the first call and shared by later ones; the language makes simultaneous first
    // calls wait for a single construction.
    static const Interface<ErrorObject> i = Interface<ErrorObject>("ErrObject", Guid{})
                                                .get("Number", 0, &ErrorObject::Number)
                                                .get("Source", 1, &ErrorObject::Source)
                                                .get("Description", 2, &ErrorObject::Description)
                                                .get("HelpFile", 3, &ErrorObject::HelpFile)
                                                .get("HelpContext", 4, &ErrorObject::HelpContext)
                                                .seal();
    return i;
}

ObjectRef error_object(const AutomationError& e) { return ObjectRef(make_object<ErrorObject>(e.info())); }

}  // namespace tallyra
