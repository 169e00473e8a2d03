// serve: the administrators' console in the browser, on the chosen home.
#include "common.hpp"
#include "console/http.hpp"

namespace tallyra::cli {

// Splits --listen into host and port, fills the console's settings from the other options, selects
// the home and hands over to console::serve, whose result the verb returns.
std::vector<Verb> serve_verbs() {
    return {
        {"",
         "serve",
         "Serve the console in the browser on this home and print the address to open",
         {arg("--listen", "Address and port (default 127.0.0.1:8470; port 0 takes a free one)"),
          arg("--open", "Open the address in the desktop's browser").switch_(),
          arg("--tls-cert", "TLS certificate (PEM), needed for an address other than loopback"),
          arg("--tls-key", "TLS private key (PEM)")},
         nullptr,
         [](Call& c) {
             console::Settings s;
             std::string listen = c.args.text("listen", "127.0.0.1:8470");
             // The last colon separates the port, so [::1]:8470 gives [::1] and 8470 although the
             // address has colons of its own; the brackets come off below.
             size_t colon = listen.rfind(':');
             if (colon == std::string::npos) refuse("--listen is ADDRESS:PORT, e.g. 127.0.0.1:8470");
             s.host = listen.substr(0, colon);
             if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
             try {
                 size_t used = 0;
                 s.port = std::stoi(listen.substr(colon + 1), &used);
                 // stoi stops at the first character that is no digit, so used must cover all the
                 // text after the colon: 8470x gives used 4 against 5 characters and is refused.
                 if (used != listen.size() - colon - 1 || s.port < 0 || s.port > 65535) throw std::out_of_range("port");
             } catch (const std::exception&) {
                 refuse("--listen needs a port from 0 to 65535: " + listen);
             }
             s.cert = c.args.text("tls-cert");
             s.key = c.args.text("tls-key");
             s.open = c.args.flag("open");
             use_home(c.options);
             return console::serve(s);
         }},
    };
}

}  // namespace tallyra::cli
