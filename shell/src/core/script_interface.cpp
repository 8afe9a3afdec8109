/*
 * Builds the script that gives the page its global object, by filling the placeholders of a
 * JavaScript template, and makes random hex tokens. In the page, each call becomes one JSON text
 * holding the token, an operation name and its arguments, posted to the message handler; the
 * answer comes back as a promise. Where the handler does not exist, the script defines nothing.
 */
#include "core/script_interface.h"

#include <random>

#include "core/json.h"

namespace appshell {

namespace {

// Every member is a closure, so the page may take them off the object.
// The handler's postMessage is captured at once: what the page later does
// to window.webkit cannot reach the shell's channel or its token.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers
    && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = @TOKEN@;
  const label = @LABEL@;
  const inputRegion = @INPUT_REGION@;
  const send = (message) => {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(new Error(message.op + " refused: its arguments cannot be sent (" + e.message + ")"));
    }
    return post(text).then((reply) => (reply === undefined ? null : reply),
                           (error) => { throw new Error(String(error && error.message || error)); });
  };
  const call = (op, args) => send({ token, op, args: args === undefined ? {} : args });
  const handle = {
    label,
    setSize: (width, height) => call("window.setSize", { width, height }),
    setPosition: (x, y) => call("window.setPosition", { x, y }),
    setIgnorePointerEvents: (ignore) => call("window.setIgnorePointerEvents", { ignore }),
    monitors: () => call("window.monitors"),
    setMonitor: (name) => call("window.setMonitor", { name }),
  };
  if (inputRegion) handle.setInputRegion = (region) => call("window.setInputRegion", region);
  const windowHandle = Object.freeze(handle);
  const api = Object.freeze({
    currentWindow: () => windowHandle,
    invoke: (name, args) => send({ token, op: "command", name, args: args === undefined ? {} : args }),
    exitProcess: (code) => call("process.exit", { code }),
    call,
  });
  Object.defineProperty(window, "glowhalo", { value: api, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Replaces each occurrence of `key`. The search resumes after the inserted value, so a value that
// contains its own key cannot loop forever.
void replace(std::string& text, std::string_view key, std::string_view value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

}  // namespace

std::string script_interface(std::string_view token, std::string_view window_label, bool input_region) {
  std::string text(kScript);
  // Goes in unquoted as a property name, so it must be a valid JavaScript identifier.
  replace(text, "@HANDLER@", kMessageHandler);
  // quote() brings the quotation marks along, which is why the template has none around this
  // placeholder.
  replace(text, "@TOKEN@", json::quote(token));
  replace(text, "@LABEL@", json::quote(window_label));
  replace(text, "@INPUT_REGION@", input_region ? "true" : "false");
  return text;
}

std::string make_token() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    unsigned word = random();
    // Eight words of eight hex digits make 64 characters. The lowest four bits come first:
    // 0x1234abcd is appended as "dcba4321".
    for (int j = 0; j < 8; ++j, word >>= 4) token += kHex[word & 0xF];
  }
  return token;
}

}  // namespace appshell
