// The console's server: cpp-httplib on a bounded pool of threads, the pages built into the binary,
// and the checks in front of every route. A request is answered only inside a session, which a
// browser gets by bringing the secret of the printed address; a change also needs the session's
// token and the same origin. The classes are called one request at a time.
#include <httplib.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "assets.hpp"
#include "http.hpp"
#include "tallyra/error.hpp"

namespace tallyra::cli::console {

void refuse(int status, const std::string& message) {
    throw Refusal{status, 0, message};
}

namespace {

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random numbers from the system");
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) out += {hex[c >> 4], hex[c & 15]};
    return out;
}

// Compares in a time that does not depend on where the texts differ.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// The pool the server hands each connection to: so many threads, and a queue of at most so many
// waiting connections, beyond which the accepting thread waits (and the system's listen queue
// holds the rest) rather than the process growing without bound.
class BoundedPool : public httplib::TaskQueue {
  public:
    BoundedPool(size_t threads, size_t queue) : limit_(queue) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < limit_ || stopping_; });
        if (stopping_) return;
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (auto& t : threads_) t.join();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            room_.notify_one();
            fn();
        }
    }
    size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

struct Session {
    std::string token;
};

class Sessions {
  public:
    static constexpr size_t kMax = 256;
    std::pair<std::string, std::string> open() {
        std::lock_guard lock(mutex_);
        if (order_.size() >= kMax) {  // the oldest goes; its browser brings the secret again
            sessions_.erase(order_.front());
            order_.pop_front();
        }
        std::string id = random_hex(32), token = random_hex(32);
        sessions_[id] = Session{token};
        order_.push_back(id);
        return {id, token};
    }
    // The session's token, or "" for none.
    std::string token_of(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(id);
        return it == sessions_.end() ? std::string() : it->second.token;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
    std::deque<std::string> order_;
};

constexpr const char* kCookie = "tallyra_console";
// With its character set named: the server library then sends it as it is, where it would compress
// a bare "application/json" for a browser, which costs more than sending a list of 20,000
// companies over a local network.
constexpr const char* kJson = "application/json; charset=utf-8";

std::string cookie_value(const httplib::Request& req, const std::string& name) {
    std::string all = req.get_header_value("Cookie");
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string part = all.substr(at, end - at);
        size_t b = part.find_first_not_of(' ');
        if (b != std::string::npos) part.erase(0, b);
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

void security_headers(httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                   "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Cache-Control", "no-store");
}

void send_json(httplib::Response& res, int status, const nlohmann::json& j) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
}

void send_refusal(httplib::Response& res, const Refusal& r) {
    nlohmann::json j = {{"error", r.message}};
    if (r.number) j["number"] = r.number;
    send_json(res, r.status, j);
}

// The views, each an address of its own, all answered by the one page that draws them.
const char* const kViews[] = {"/",        "/reports",   "/companies", "/classes",       "/conditions",
                              "/targets", "/templates", "/filed",     "/consolidation", "/messages"};

sigset_t stop_signals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
}

}  // namespace

int serve(const Settings& s) {
    bool tls = !s.cert.empty() || !s.key.empty();
    if (tls && (s.cert.empty() || s.key.empty())) throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
    if (!is_loopback(s.host) && !tls)
        throw std::runtime_error("Listening on " + s.host +
                                 " needs TLS (--tls-cert and --tls-key); without them only a loopback "
                                 "address is served");
    // Stop signals reach the one thread that waits for them, not the pool's.
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (tls) {
        auto ssl = std::make_unique<httplib::SSLServer>(s.cert.c_str(), s.key.c_str());
        if (!ssl->is_valid()) throw std::runtime_error("The TLS certificate or key cannot be read");
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    httplib::Server& svr = *server;
    const std::string secret = random_hex(24);
    Sessions sessions;
    std::mutex classes;  // the component's edit transaction has one level: one request at a time
    svr.new_task_queue = [&] { return new BoundedPool(s.threads, s.queue); };
    svr.set_payload_max_length(s.max_upload);
    svr.set_read_timeout(10);
    svr.set_write_timeout(10);
    svr.set_keep_alive_max_count(100);
    svr.set_keep_alive_timeout(5);

    int port = s.port == 0 ? svr.bind_to_any_port(s.host) : (svr.bind_to_port(s.host, s.port) ? s.port : -1);
    if (port < 0) throw std::runtime_error("Cannot listen on " + s.host + ":" + std::to_string(s.port));
    std::string host_part = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
    const std::string origin = std::string(tls ? "https" : "http") + "://" + host_part + ":" + std::to_string(port);

    // Checks before any route: the Host a loopback server answers to (no other name may reach it
    // through a browser), then the session.
    svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        security_headers(res);
        if (is_loopback(s.host)) {
            std::string h = req.get_header_value("Host");
            size_t colon = h.rfind(':');
            std::string name = colon == std::string::npos ? h : h.substr(0, colon);
            if (!is_loopback(name)) {
                send_json(res, 403, {{"error", "This console answers only at " + origin}});
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (req.path == "/login" || req.path == "/favicon.ico") return httplib::Server::HandlerResponse::Unhandled;
        std::string token = sessions.token_of(cookie_value(req, kCookie));
        if (token.empty()) {
            if (req.path.rfind("/api/", 0) == 0) {
                send_json(res, 401, {{"error", "No session: open the address tallyra serve printed."}});
            } else {
                res.status = 401;
                res.set_content(std::string(asset("/signed-out.html").data), "text/html; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            std::string from = req.get_header_value("Origin");
            std::string site = req.get_header_value("Sec-Fetch-Site");
            if ((!from.empty() && from != origin) || (!site.empty() && site != "same-origin")) {
                send_json(res, 403, {{"error", "A change must come from this console's own pages."}});
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!same_secret(req.get_header_value("X-Tallyra-Token"), token)) {
                send_json(res, 403, {{"error", "A change needs this session's token."}});
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    svr.Get("/login", [&](const httplib::Request& req, httplib::Response& res) {
        if (!same_secret(req.get_param_value("key"), secret)) {
            res.status = 401;
            res.set_content(std::string(asset("/signed-out.html").data), "text/html; charset=utf-8");
            return;
        }
        auto [id, token] = sessions.open();
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
                                         (tls ? "; Secure" : ""));
        res.set_redirect("/", 303);
    });
    svr.Get("/api/session", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(classes);
        nlohmann::json j = user_summary();
        j["token"] = sessions.token_of(cookie_value(req, kCookie));
        send_json(res, 200, j);
    });
    for (const Asset& a : assets()) {
        std::string path = a.path;
        if (path == "/signed-out.html") continue;
        svr.Get(path, [a](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(a.data), a.type);
        });
    }
    for (const char* view : kViews)
        svr.Get(view, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(asset("/index.html").data), "text/html; charset=utf-8");
        });

    for (Route& route : api_routes()) {
        auto handler = [&classes, route](const httplib::Request& req, httplib::Response& res) {
            try {
                Request r;
                r.param = [&req](const std::string& k) { return req.get_param_value(k); };
                if (route.upload) {
                    r.bytes = &req.body;
                } else if (route.change) {
                    r.body = nlohmann::json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
                    if (!r.body.is_object()) refuse(400, "The request's body is no JSON object.");
                }
                std::lock_guard lock(classes);
                if (route.right != Right::None && !holds(route.right)) {
                    const char* what = route.right == Right::AddReport      ? "the right to add reports"
                                       : route.right == Right::DeleteSample ? "the right to delete samples"
                                                                            : "the manager's right";
                    refuse(403, std::string("This change needs ") + what + ", which the host user does not hold.");
                }
                Reply reply = route.run(r);
                if (!reply.content_type.empty()) {
                    res.set_header("Content-Disposition", "attachment; filename=\"" + reply.file_name + "\"");
                    res.set_content(std::move(reply.bytes), reply.content_type);
                } else {
                    send_json(res, 200, reply.json);
                }
            } catch (const Refusal& r) {
                send_refusal(res, r);
            } catch (const AutomationError& e) {
                send_json(res, 422,
                          {{"error", to_utf8(e.description())},
                           {"number", e.number()},
                           {"source", to_utf8(e.source())}});
            } catch (const std::exception& e) {
                send_json(res, 500, {{"error", e.what()}});
            }
        };
        if (route.change)
            svr.Post(route.path, handler);
        else
            svr.Get(route.path, handler);
    }

    std::atomic<bool> signalled{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        signalled = true;
        svr.stop();
    });
    std::string address = origin + "/login?key=" + secret;
    std::cout << "Tallyra console: " << address << std::endl;
    if (s.open) {
        // The browser's opener runs in a grandchild, so that no child of the server is left to reap.
        pid_t child = fork();
        if (child == 0) {
            if (fork() == 0) {
                execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            _exit(0);
        }
        if (child > 0) waitpid(child, nullptr, 0);
    }
    bool ok = svr.listen_after_bind();
    // The server stopped for another reason than a signal: wake the thread that waits for one.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::cout << "Tallyra console stopped." << std::endl;
    return ok ? 0 : 1;
}

}  // namespace tallyra::cli::console
