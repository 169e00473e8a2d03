// A build without a database server client (the Windows cross-build): a home whose system database
// lies on a server is refused with a clear error, not opened as a file.
#include "frame/engine/internal.hpp"
#include "frame/schema.hpp"

namespace tallyra {

namespace engine::detail {

std::unique_ptr<Backend> open_postgres(const std::string&, const std::string&, std::vector<std::string>&) {
    raise_engine(code::ConnectionFailed,
                 u"This build of the component cannot reach a database server: its system database must be a "
                 u"file.");
}

}  // namespace engine::detail

namespace frame {

void upgrade_server_database(engine::Database&) {}

void create_server_database(const std::string& connection, bool, const EngineLogin*, const Fill&) {
    std::vector<std::string> tables;
    engine::detail::open_postgres(connection, {}, tables);
}

}  // namespace frame

}  // namespace tallyra
