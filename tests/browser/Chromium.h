#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace browser {

using Json = nlohmann::json;

/// The headless browser the page tests drive: $APPCHECK_CHROMIUM, else /usr/bin/chromium; empty
/// when neither is an executable file.
std::string chromium_path();

/// A headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe:
/// the browser reads commands on its fd 3 and answers on fd 4, each message a JSON text ended by
/// a NUL byte). No port, no network: the profile lives in `profile_dir`, which must exist.
/// Errors throw std::runtime_error.
class Chromium {
  public:
    explicit Chromium(const std::string& profile_dir);
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    /// Loads `url` and waits until the page marks itself ready (data-state="ready" on the root
    /// element) or its load ended without that mark (then the test's own checks tell why).
    void open(const std::string& url);

    /// The value of a script expression in the page (promises awaited); throws on an exception.
    Json eval(const std::string& expression);

    /// Polls `expression` until it is truthy; false after `timeout_ms`.
    bool wait_for(const std::string& expression, int timeout_ms = 10000);

    /// A real mouse click (press and release) at the centre of the first element matching
    /// `selector`, scrolled into view first.
    void click(const std::string& selector);

    /// Focuses the element and types `text` as keyboard input would insert it.
    void type(const std::string& selector, const std::string& text);

    /// A PNG of the whole page at `path`.
    void screenshot(const std::string& path);

    /// Uncaught exceptions the page's scripts raised, as the DevTools protocol reported them.
    const std::vector<std::string>& exceptions() const { return exceptions_; }
    /// How many dialogs (alert, confirm, prompt) the page opened.
    int dialogs() const { return dialogs_; }
    /// Forgets the exceptions and dialogs seen so far, so that one browser can serve many pages.
    void clear_observations() {
        exceptions_.clear();
        dialogs_ = 0;
    }

  private:
    Json call(const std::string& method, const Json& params = Json::object(), bool on_page = true);
    int send(const std::string& method, const Json& params, bool on_page);
    Json next_message(int timeout_ms);
    void handle_event(const Json& message);

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    int next_id_ = 1;
    std::string buffer_;
    std::string session_;
    bool loaded_ = false;
    std::vector<std::string> exceptions_;
    int dialogs_ = 0;
};

}  // namespace browser
