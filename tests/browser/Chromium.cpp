/*
 * Drives a headless Chromium over its DevTools remote-debugging pipe. The constructor spawns the
 * browser with fds 3 and 4 wired to two pipes, then attaches to its page target and keeps the
 * session id. Messages are NUL-terminated JSON: send writes one command with a rising id,
 * next_message cuts replies out of buffer_, and call waits for the reply with its id while passing
 * id-less event messages to handle_event, which records page exceptions, accepts dialogs and flags
 * page loads. open, eval, wait_for, click, type and screenshot are all built on call.
 */
#include "browser/Chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace browser {

namespace {

// Each call, and open's wait for a page, gives up after 30 s.
constexpr int kCallTimeoutMs = 30000;

bool is_executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// Pipe ends are moved above the low numbers so that placing the child's ends on 3 and 4 cannot
// overwrite one another.
int high_fd(int fd) {
    // The copy is close-on-exec, so the parent's pipe ends do not leak into the browser; dup2 in
    // the spawn actions gives the copies on 3 and 4 no such flag. The original fd is closed even
    // when fcntl fails.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    if (moved < 0) throw std::runtime_error("fcntl failed");
    return moved;
}

// Skips '=' and any character outside the alphabet, and emits a byte whenever 8 bits are buffered;
// e.g. "TWE=" gives T=19 and W=22, so 12 bits yield 'M' with 4 left, then E=4 yields 'a', giving
// "Ma". Old bits shift off the top of the unsigned buffer, and only the low byte is used.
std::string base64_decode(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else continue;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace

std::string chromium_path() {
    // When APPCHECK_CHROMIUM is set it is the only candidate: a path that is not executable
    // returns "" with no fallback to /usr/bin/chromium.
    if (const char* configured = std::getenv("APPCHECK_CHROMIUM")) {
        return is_executable(configured) ? configured : "";
    }
    return is_executable("/usr/bin/chromium") ? "/usr/bin/chromium" : "";
}

Chromium::Chromium(const std::string& profile_dir) {
    const std::string program = chromium_path();
    if (program.empty()) throw std::runtime_error("chromium is not installed");
    // commands carries requests to the browser and answers carries its replies.
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe failed");
    for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]}) *fd = high_fd(*fd);

    // --remote-debugging-pipe makes the browser read commands on fd 3 and write replies on fd 4,
    // which the actions below set up.
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--hide-scrollbars",
                                     "--window-size=1280,900",
                                     "--user-data-dir=" + profile_dir,
                                     "--remote-debugging-pipe",
                                     "about:blank"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string log = profile_dir + "/chromium.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Order matters: fd 1 is opened on the log first, then copied onto 2, so stdout and stderr
    // share chromium.log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so a read on answers sees end of file once the browser
    // exits.
    close(commands[0]);
    close(answers[1]);
    to_browser_ = commands[1];
    from_browser_ = answers[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }

    // Sent at browser level because no session exists yet; if several page targets are listed, the
    // last one is used.
    const Json targets = call("Target.getTargets", Json::object(), false);
    std::string page;
    for (const auto& target : targets["targetInfos"]) {
        if (target["type"] == "page") page = target["targetId"];
    }
    if (page.empty()) throw std::runtime_error("the browser opened no page");
    // With flatten set, session traffic shares this pipe, tagged by the sessionId that send adds
    // for on_page calls.
    session_ = call("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, false)["sessionId"];
    // Page and Runtime events are what handle_event reads, so these must be enabled before open,
    // eval or dialogs are relied on.
    call("Page.enable");
    call("Runtime.enable");
    call("Emulation.setDeviceMetricsOverride",
         {{"width", 1280}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

Chromium::~Chromium() {
    if (pid_ > 0) {
        try {
            // Sent without waiting for a reply; the loop below polls for exit 100 times at 50 ms,
            // about 5 s in all.
            send("Browser.close", Json::object(), false);
        } catch (const std::exception&) {
            // A browser that is already gone is killed below all the same.
        }
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Once the child has been reaped, waitpid returns -1, not 0, so only a browser still
        // running is killed and then reaped with a blocking wait that retries on EINTR.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (to_browser_ >= 0) close(to_browser_);
    if (from_browser_ >= 0) close(from_browser_);
}

int Chromium::send(const std::string& method, const Json& params, bool on_page) {
    const int id = next_id_++;
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (on_page) message["sessionId"] = session_;
    std::string text = message.dump();
    // The NUL byte ends the message on the pipe; the loop resends the rest after partial writes
    // and treats a zero write as a closed pipe.
    text.push_back('\0');
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the browser stopped reading commands");
        done += static_cast<std::size_t>(n);
    }
    return id;
}

Json Chromium::next_message(int timeout_ms) {
    for (;;) {
        // A complete message already buffered is returned before reading again; bytes after its
        // NUL stay in buffer_ for the next call.
        const auto end = buffer_.find('\0');
        if (end != std::string::npos) {
            Json message = Json::parse(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            return message;
        }
        pollfd fd{from_browser_, POLLIN, 0};
        const int ready = poll(&fd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        // A timeout returns JSON null, which call treats as nothing yet; a read of 0 bytes means
        // the browser closed the pipe.
        if (ready == 0) return nullptr;
        char chunk[65536];
        const ssize_t n = read(from_browser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the browser closed its DevTools pipe");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Chromium::handle_event(const Json& message) {
    const std::string method = message.value("method", "");
    if (method == "Runtime.exceptionThrown") {
        const Json& details = message["params"]["exceptionDetails"];
        std::string text = details.value("text", "");
        if (details.contains("exception")) text += " " + details["exception"].value("description", "");
        exceptions_.push_back(text);
    } else if (method == "Page.javascriptDialogOpening") {
        ++dialogs_;
        // The reply to this send is never awaited; when it arrives, call drops it because its id
        // does not match.
        send("Page.handleJavaScriptDialog", {{"accept", true}}, true);
    } else if (method == "Page.loadEventFired") {
        loaded_ = true;
    }
}

Json Chromium::call(const std::string& method, const Json& params, bool on_page) {
    const int id = send(method, params, on_page);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting 200 ms at a time lets the deadline be checked at least that often; replies with
        // other ids are discarded.
        const Json message = next_message(200);
        if (message.is_null()) continue;
        if (!message.contains("id")) {
            handle_event(message);
            continue;
        }
        if (message["id"] != id) continue;
        if (message.contains("error")) throw std::runtime_error(method + ": " + message["error"].dump());
        return message["result"];
    }
    throw std::runtime_error(method + ": no answer from the browser");
}

void Chromium::open(const std::string& url) {
    // Cleared before navigating so a load event from the previous page cannot count; evaluations
    // below run call, which sets loaded_ again from new events.
    loaded_ = false;
    call("Page.navigate", {{"url", url}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The URL is JSON-quoted to form a JS string literal. The page is done when it is complete
        // at exactly that URL and either its data-state attribute is "ready", or it has none and a
        // load event was seen; any other data-state keeps waiting.
        const Json state = eval("document.readyState === 'complete' && location.href === " + Json(url).dump() +
                                " ? (document.documentElement.getAttribute('data-state') || 'loaded') : ''");
        if (state == "ready" || (state == "loaded" && loaded_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the page did not load: " + url);
}

Json Chromium::eval(const std::string& expression) {
    // returnByValue yields plain JSON and awaitPromise waits for a promise result; a result with
    // no value, such as undefined, comes back as JSON null.
    const Json result = call("Runtime.evaluate",
                             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails")) {
        throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    }
    return result["result"].value("value", Json());
}

bool Chromium::wait_for(const std::string& expression, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The do-while evaluates at least once even with a zero timeout; !! turns the expression into
    // a boolean, and a script error throws instead of returning false.
    do {
        const Json value = eval("!!(" + expression + ")");
        if (value == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void Chromium::click(const std::string& selector) {
    // The element is scrolled to the centre of the viewport and the middle of its box is returned
    // in viewport coordinates; the mouse is moved there, then pressed and released with the left
    // button.
    const Json point = eval("(() => { const e = document.querySelector(" + Json(selector).dump() +
                            "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect();"
                            " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    if (point.is_null()) throw std::runtime_error("no element matches " + selector);
    const Json at = {{"x", point["x"]}, {"y", point["y"]}};
    call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", at["x"]}, {"y", at["y"]}});
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        call("Input.dispatchMouseEvent",
             {{"type", type}, {"x", at["x"]}, {"y", at["y"]}, {"button", "left"}, {"clickCount", 1}});
    }
}

void Chromium::type(const std::string& selector, const std::string& text) {
    // Focus must be set first because Input.insertText inserts into the focused element.
    const Json found = eval("(() => { const e = document.querySelector(" + Json(selector).dump() +
                            "); if (!e) return false; e.focus(); return true; })()");
    if (found != true) throw std::runtime_error("no element matches " + selector);
    call("Input.insertText", {{"text", text}});
}

void Chromium::screenshot(const std::string& path) {
    const Json metrics = call("Page.getLayoutMetrics");
    // The clip uses the full CSS content size with captureBeyondViewport, so the PNG covers the
    // whole page, not just the 1280x900 window; the base64 data is decoded and the stream is
    // checked after writing.
    const Json& size = metrics["cssContentSize"];
    const Json shot = call("Page.captureScreenshot",
                           {{"format", "png"},
                            {"captureBeyondViewport", true},
                            {"clip",
                             {{"x", 0}, {"y", 0}, {"width", size["width"]}, {"height", size["height"]}, {"scale", 1}}}});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << base64_decode(shot["data"].get<std::string>());
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace browser
