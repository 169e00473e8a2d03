// The boundary between the run time's objects and the system's automation objects: each of the
// component's objects handed to a client is a real IDispatch, each system object the component
// reaches is a Dispatch of the run time. The classes never see which side they talk to.
#pragma once

#include "tallyra/activation.hpp"

namespace tallyra {
class ServerModule;
}

namespace tallyra::com {

// The server library's exported entry points, for TALLYRA_SERVER_ENTRY_POINTS.
HResult get_class_object(ServerModule& module, const void* clsid, const void* iid, void** out) noexcept;
// Writes the classes' registration and registers the type library embedded in the library.
HResult register_server(ServerModule& module, const void* address_in_library) noexcept;
HResult unregister_server(ServerModule& module) noexcept;

// An instance of a registered class, created through the system (in-process servers only).
ObjectRef create_instance(const Guid& clsid);

}  // namespace tallyra::com
