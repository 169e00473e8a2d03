// The boundary between the run time's objects and the system's automation objects: each of the
// component's objects handed to a client is a real IDispatch, each system object the component
// reaches is a Dispatch of the run time. The classes never see which side they talk to.
#pragma once

#include "tallyra/server.hpp"

namespace tallyra::com {

// The server library's entry points (get_class_object, register_server, unregister_server) are
// declared with ServerModule in tallyra/server.hpp.

// An instance of a registered class, created through the system (in-process servers only).
ObjectRef create_instance(const Guid& clsid);

}  // namespace tallyra::com
