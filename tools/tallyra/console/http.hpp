// The console's HTTP side: sessions, the checks every request passes, and the routes of the API as
// rows the server wires in one place.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tallyra::cli::console {

// A refusal the client reads: an HTTP status, the class's error number where a class refused
// (0 where the console itself did), and the message shown to the user.
struct Refusal {
    int status = 400;
    int number = 0;
    std::string message;
};
[[noreturn]] void refuse(int status, const std::string& message);

// The right a change needs, asked of the host user as the report system's own programs ask it.
enum class Right { None, Manager, AddReport, DeleteSample };

// What a route is handed: the query's parameters, the body (JSON for a change, bytes for an
// upload), and where a download goes.
struct Request {
    std::function<std::string(const std::string&)> param;  // "" when absent
    nlohmann::json body;
    const std::string* bytes = nullptr;
};
struct Reply {
    nlohmann::json json;
    // A download instead of JSON: the bytes, their type and the file name offered.
    std::string bytes, content_type, file_name;
};

struct Route {
    bool change;  // a POST, which needs the session's token and the right
    std::string path;
    Right right;
    bool upload;  // the body is the bytes of a file
    std::function<Reply(const Request&)> run;
};
std::vector<Route> api_routes();

// Answers for the host user's rights, each asked now.
bool holds(Right r);
nlohmann::json user_summary();

struct Settings {
    std::string host = "127.0.0.1";
    int port = 8470;
    std::string cert, key;  // TLS, required for an address other than loopback
    bool open = false;      // start the desktop's browser on the address
    size_t threads = 8, queue = 64;
    size_t max_upload = 16u << 20;
};
// Serves until interrupted (SIGINT, SIGTERM); prints the address to open on standard output.
int serve(const Settings& s);

}  // namespace tallyra::cli::console
