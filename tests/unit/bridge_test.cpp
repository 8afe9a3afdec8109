// The command bridge: message checks, the grant, the order of window
// operations, and the command-name match of GlowHalo's handler.
#include "core/bridge.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/lib.h"

namespace {

using appshell::Bridge;
using appshell::Done;
using appshell::Error;
using appshell::Reply;
using appshell::Sender;

// The bridge is built with this origin and post() sends from it by default, so a test has to pass
// another Sender to be refused for its source.
constexpr const char* kOrigin = "glowhalo://app";
// Spliced unescaped into JSON text by call() and with_token(), so it may hold no quote, backslash
// or control character.
constexpr const char* kToken = "0123456789abcdef";

// Records every operation; size and position requests stay pending until
// the test completes them, as a window manager would.
class FakeWindow : public appshell::WindowOps {
 public:
  // Logs the request at once but keeps its Done, so the log shows when the bridge started an
  // operation and complete() decides when it ended.
  void set_size(double w, double h, Done done) override {
    log.push_back("size " + num(w) + "x" + num(h));
    pending.push_back(std::move(done));
  }
  void set_position(double x, double y, Done done) override {
    log.push_back("position " + num(x) + "," + num(y));
    pending.push_back(std::move(done));
  }
  // Calls done before returning, so the bridge also meets operations that finish inside the call
  // that started them, and has to go on with its queue from there.
  void set_ignore_pointer_events(bool ignore, Done done) override {
    log.push_back(ignore ? "ignore" : "capture");
    done(std::nullopt);
  }
  // Turns the parsed region into a single log entry, rings first and then rectangles, whichever
  // order the message used. An empty region logs just "region".
  void set_input_region(appshell::InputRegion region, Done done) override {
    std::string entry = "region";
    for (const auto& a : region.annuli)
      entry += " ring " + num(a.x) + "," + num(a.y) + " " + num(a.inner) + "-" + num(a.outer);
    for (const auto& r : region.rects)
      entry += " rect " + num(r.x) + "," + num(r.y) + " " + num(r.width) + "x" + num(r.height);
    log.push_back(entry);
    done(std::nullopt);
  }
  // Answers from a field, so that a test can turn this window into one that takes no input region.
  bool can_shape_input() const override { return shapes_input; }
  // Only logs and then returns, so the test process lives on, the page's answer can be examined,
  // and a second exit can be posted to the same bridge.
  void exit_process(int code) override { log.push_back("exit " + std::to_string(code)); }
  // Returns the text as it stands at the moment of the call, which lets a test tell an early read
  // from one made in its turn.
  std::string monitors() const override { return monitors_json; }
  void set_monitor(const std::string& name, Done done) override {
    log.push_back("monitor " + name);
    pending.push_back(std::move(done));
  }

  // Finishes the oldest pending request, successfully unless an error is given. With nothing
  // pending the assertion fails and returns before front() is touched.
  void complete(std::optional<Error> error = std::nullopt) {
    ASSERT_FALSE(pending.empty());
    // Moved out and erased before it is called: done may start the next queued operation, which
    // pushes onto pending and could reallocate the vector under a Done still being run from it.
    Done done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(error));
  }

  // Uses the program's own JSON number writer, so whole numbers carry a decimal: 1280 is logged as
  // "1280.0". Expected log entries have to be spelled that way.
  static std::string num(double v) {
    std::string s;
    appshell::json::append_number(s, v);
    return s;
  }

  std::vector<std::string> log;
  // Completions in the order the requests came, oldest in front. set_ignore_pointer_events and
  // set_input_region never add to it.
  std::vector<Done> pending;
  bool shapes_input = true;
  std::string monitors_json = R"({"monitors":[{"name":"DUMMY0"}],"current":"DUMMY0"})";
};

// What became of one posted message. A false ok means a rejection only once settled is true;
// before that the call is still waiting.
struct Outcome {
  bool settled = false;
  bool ok = false;
  std::string text;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Declared before bridge because members are constructed in that order and the bridge is given
  // this window; destruction runs the other way, so the window also outlives it.
  FakeWindow window;
  // Uses GlowHalo's real configuration and command handler, so the grant and command names under
  // test are the ones the program runs with.
  Bridge bridge{glowhalo::app_config(), kOrigin, kToken, glowhalo::handle_command, true, window};

  // Sends one message and returns a copy of its outcome as it stands when handle() returns. For a
  // call still pending, that copy never changes; look at the entry in results instead, which the
  // reply fills in later.
  Outcome post(std::string_view message, Sender sender = Sender{"main", kOrigin}) {
    // Shared between the reply and results, so an answer that arrives after post() has returned
    // still has somewhere to go.
    auto outcome = std::make_shared<Outcome>();
    bridge.handle(sender, message, Reply([outcome](bool ok, std::string_view text) {
                    outcome->settled = true;
                    outcome->ok = ok;
                    // Copied into a string, because the view need not stay valid after the reply
                    // returns.
                    outcome->text = std::string(text);
                  }));
    results.push_back(outcome);
    return *outcome;
  }

  // Builds a message with the right token. args is raw JSON and goes in as it is, while op is not
  // escaped, so it must be plain text.
  static std::string call(std::string_view op, std::string_view args) {
    return std::string(R"({"token":")") + kToken + R"(","op":")" + std::string(op) + R"(","args":)" +
           std::string(args) + "}";
  }

  // One entry per post() in posting order: results[0] belongs to the first message of the test.
  std::vector<std::shared_ptr<Outcome>> results;
};

// ---- malformed messages ---------------------------------------------------

struct BadMessage {
  // Becomes part of the test's name, so it must be unique in its table and made of letters, digits
  // or underscores, as GoogleTest requires.
  const char* name;
  std::string message;
  const char* error_part;  // must appear in the rejection text
};

// Joins the bridge fixture with a parameter: BridgeTest already is a Test, so only the parameter
// interface is added.
class MalformedMessage : public BridgeTest, public ::testing::WithParamInterface<BadMessage> {};

// The copy returned by post() is enough here: a malformed message must be settled before handle()
// returns, not queued behind other work.
TEST_P(MalformedMessage, IsRejectedWithAReasonAndChangesNothing) {
  const auto& c = GetParam();
  Outcome r = post(c.message);
  EXPECT_TRUE(r.settled);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(c.error_part), std::string::npos) << r.text;
  EXPECT_TRUE(window.log.empty());
}

// Leaves the object open: rest supplies the remaining members and the closing brace. Cases built
// with it get past the token check, so the rejection they see comes from a later one.
std::string with_token(std::string_view rest) { return std::string(R"({"token":")") + kToken + "\"," + std::string(rest); }

// Each case spoils one thing and names the text of the check that must catch it. Several sit
// beyond a limit: 70000 characters against 65536, 40 nested arrays against a depth of 32, and exit
// code 256, the first that does not fit the 0 to 255 of a process status. A command's name stands
// beside "op", not inside "args".
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedMessage,
    ::testing::Values(
        BadMessage{"NotJson", "exit(0)", "not valid JSON"},
        BadMessage{"Truncated", R"({"token":"0123456789abcdef","op":"process.exit")", "not valid JSON"},
        BadMessage{"Array", "[1,2]", "must be a JSON object"},
        BadMessage{"Number", "0", "must be a JSON object"},
        BadMessage{"String", R"("process.exit")", "must be a JSON object"},
        BadMessage{"NoToken", R"({"op":"process.exit","args":{"code":0}})", "did not come from"},
        BadMessage{"WrongToken", R"({"token":"guess","op":"process.exit","args":{"code":0}})", "did not come from"},
        BadMessage{"TokenNotText", R"({"token":1,"op":"process.exit","args":{"code":0}})", "did not come from"},
        BadMessage{"NoOp", with_token(R"("args":{}})"), "'op' must be"},
        BadMessage{"OpNotText", with_token(R"("op":["process.exit"]})"), "'op' must be"},
        BadMessage{"ArgsNotObject", with_token(R"("op":"process.exit","args":[0]})"), "'args' must be an object"},
        BadMessage{"UnknownOp", with_token(R"("op":"window.explode","args":{}})"), "not permitted"},
        BadMessage{"HugeString", with_token(R"("op":"command","name":")") + std::string(70000, 'a') + "\"}",
                   "more than the 65536"},
        BadMessage{"DeepNesting", with_token(R"("op":"command","name":"get_cursor_position","args":{"a":)") +
                                      std::string(40, '[') + std::string(40, ']') + "}}",
                   "deeper than 32"},
        BadMessage{"SizeAsText", with_token(R"("op":"window.setSize","args":{"width":"800","height":600}})"),
                   "width and height"},
        BadMessage{"SizeMissingHeight", with_token(R"("op":"window.setSize","args":{"width":800}})"),
                   "width and height"},
        BadMessage{"SizeNegative", with_token(R"("op":"window.setSize","args":{"width":-1,"height":600}})"),
                   "width and height"},
        BadMessage{"SizeZero", with_token(R"("op":"window.setSize","args":{"width":0,"height":600}})"),
                   "width and height"},
        BadMessage{"SizeHuge", with_token(R"("op":"window.setSize","args":{"width":1e9,"height":600}})"),
                   "width and height"},
        BadMessage{"SizeNull", with_token(R"("op":"window.setSize","args":{"width":null,"height":600}})"),
                   "width and height"},
        BadMessage{"PositionMissingY", with_token(R"("op":"window.setPosition","args":{"x":0}})"), "x and y"},
        BadMessage{"PositionFarAway", with_token(R"("op":"window.setPosition","args":{"x":0,"y":-40000}})"),
                   "x and y"},
        BadMessage{"IgnoreAsText", with_token(R"("op":"window.setIgnorePointerEvents","args":{"ignore":"true"}})"),
                   "'ignore' must be"},
        BadMessage{"IgnoreMissing", with_token(R"("op":"window.setIgnorePointerEvents","args":{}})"),
                   "'ignore' must be"},
        BadMessage{"ExitFraction", with_token(R"("op":"process.exit","args":{"code":1.5}})"), "whole number"},
        BadMessage{"ExitNegative", with_token(R"("op":"process.exit","args":{"code":-1}})"), "whole number"},
        BadMessage{"ExitTooLarge", with_token(R"("op":"process.exit","args":{"code":256}})"), "whole number"},
        BadMessage{"ExitAsText", with_token(R"("op":"process.exit","args":{"code":"0"}})"), "whole number"},
        BadMessage{"MonitorMissing", with_token(R"("op":"window.setMonitor","args":{}})"), "'name' must be"},
        BadMessage{"MonitorEmpty", with_token(R"("op":"window.setMonitor","args":{"name":""}})"), "'name' must be"},
        BadMessage{"MonitorNotText", with_token(R"("op":"window.setMonitor","args":{"name":1}})"), "'name' must be"},
        BadMessage{"MonitorTooLong",
                   with_token(R"("op":"window.setMonitor","args":{"name":")" + std::string(300, 'x') + "\"}}"),
                   "'name' must be"},
        BadMessage{"CommandNameMissing", with_token(R"("op":"command","args":{}})"), "'name' must be"},
        BadMessage{"CommandNameNotText", with_token(R"("op":"command","name":7})"), "'name' must be"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the grant ------------------------------------------------------------

struct GrantCase {
  const char* name;
  const char* label;
  const char* origin;
  const char* op;
  bool allowed;
  // Empty for allowed cases, where it is not looked at; otherwise it tells which rule must have
  // refused the call: operation, window or origin.
  const char* reason_part;
};

// Needs no bridge or window, since check_grant() is called directly with the program's grant.
class Grant : public ::testing::TestWithParam<GrantCase> {};

// An empty result from check_grant() means allowed, and a present one holds the reason. If a call
// that should be refused gets through, the first expectation reports it and the reason is skipped.
TEST_P(Grant, AllowsOnlyTheGrantedOperationsToTheEmbeddedPageOfWindowMain) {
  const auto& c = GetParam();
  auto refused = appshell::check_grant(glowhalo::app_config().grant, kOrigin, Sender{c.label, c.origin}, c.op);
  EXPECT_EQ(!refused, c.allowed) << (refused ? *refused : "");
  if (refused) {
    EXPECT_NE(refused->find(c.reason_part), std::string::npos) << *refused;
  }
}

// Refused cases differ from a granted call in one respect: operation, window label or origin.
// LookalikeOrigin begins with the whole of kOrigin, so comparing only a prefix would let it in;
// CaseDiffers shows that operation names are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grant,
    ::testing::Values(
        GrantCase{"SetSize", "main", kOrigin, "window.setSize", true, ""},
        GrantCase{"SetPosition", "main", kOrigin, "window.setPosition", true, ""},
        GrantCase{"SetIgnorePointerEvents", "main", kOrigin, "window.setIgnorePointerEvents", true, ""},
        GrantCase{"Exit", "main", kOrigin, "process.exit", true, ""},
        GrantCase{"SetInputRegion", "main", kOrigin, "window.setInputRegion", true, ""},
        GrantCase{"Monitors", "main", kOrigin, "window.monitors", true, ""},
        GrantCase{"SetMonitor", "main", kOrigin, "window.setMonitor", true, ""},
        GrantCase{"SetMonitorOtherOrigin", "main", "https://example.com", "window.setMonitor", false, "embedded page"},
        GrantCase{"InputRegionOtherWindow", "settings", kOrigin, "window.setInputRegion", false, "only window 'main'"},
        GrantCase{"Restart", "main", kOrigin, "process.restart", false, "not granted"},
        GrantCase{"Maximize", "main", kOrigin, "window.maximize", false, "not granted"},
        GrantCase{"Minimize", "main", kOrigin, "window.minimize", false, "not granted"},
        GrantCase{"SetAlwaysOnTop", "main", kOrigin, "window.setAlwaysOnTop", false, "not granted"},
        GrantCase{"SetTitle", "main", kOrigin, "window.setTitle", false, "not granted"},
        GrantCase{"CreateWindow", "main", kOrigin, "window.create", false, "not granted"},
        GrantCase{"CaseDiffers", "main", kOrigin, "window.setsize", false, "not granted"},
        GrantCase{"OtherWindow", "settings", kOrigin, "window.setSize", false, "only window 'main'"},
        GrantCase{"OtherOrigin", "main", "https://glowhalo.app", "window.setSize", false, "embedded page"},
        GrantCase{"LookalikeOrigin", "main", "glowhalo://app.example", "process.exit", false, "embedded page"},
        GrantCase{"NoOrigin", "main", "", "process.exit", false, "embedded page"}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the grant's refusal through handle(): it has to come back as a rejected reply, with no
// operation logged on the window.
TEST_F(BridgeTest, RefusedOperationIsRejectedAndLeavesTheWindowAlone) {
  for (const char* op : {"window.maximize", "window.setAlwaysOnTop", "window.setTitle", "window.create",
                         "process.restart"}) {
    Outcome r = post(call(op, R"({"value":true})"));
    EXPECT_FALSE(r.ok) << op;
    EXPECT_NE(r.text.find("not permitted"), std::string::npos) << r.text;
  }
  EXPECT_TRUE(window.log.empty());
}

TEST_F(BridgeTest, CallsFromAnotherWindowOrOriginReachNeitherOperationsNorCommands) {
  // The first sender has only the label wrong, the second only the origin. Both send the right
  // token, so knowing the token does not make up for either.
  for (Sender sender : {Sender{"other", kOrigin}, Sender{"main", "https://example.com"}}) {
    EXPECT_FALSE(post(call("process.exit", R"({"code":0})"), sender).ok);
    // Commands are not listed operations of the window, yet the sender is checked for them as
    // well, before the handler could answer.
    Outcome command = post(std::string(R"({"token":")") + kToken +
                               R"(","op":"command","name":"get_cursor_position"})",
                           sender);
    EXPECT_FALSE(command.ok);
    EXPECT_NE(command.text.find("only the embedded page"), std::string::npos) << command.text;
  }
  EXPECT_TRUE(window.log.empty());
}

// ---- window operations ----------------------------------------------------

TEST_F(BridgeTest, OperationsTakeEffectInTheOrderIssuedEachAfterTheLastHasLanded) {
  // The size stays pending in FakeWindow, so the three calls after it have to wait inside the
  // bridge, even the two that would finish at once.
  post(call("window.setSize", R"({"width":1280,"height":800})"));
  post(call("window.setIgnorePointerEvents", R"({"ignore":true})"));
  post(call("window.setPosition", R"({"x":0,"y":0})"));
  post(call("window.setIgnorePointerEvents", R"({"ignore":false})"));
  // Nothing after the size may run before the window has that size.
  EXPECT_EQ(window.log, (std::vector<std::string>{"size 1280.0x800.0"}));
  EXPECT_FALSE(results[0]->settled);

  // One completion moves the queue two steps: "ignore" runs and finishes within the call, then the
  // position starts and becomes the new pending request. The capture still waits for it.
  window.complete();
  EXPECT_EQ(window.log, (std::vector<std::string>{"size 1280.0x800.0", "ignore", "position 0.0,0.0"}));
  EXPECT_TRUE(results[0]->ok);
  EXPECT_TRUE(results[1]->ok);
  EXPECT_FALSE(results[2]->settled);

  window.complete();
  EXPECT_EQ(window.log.back(), "capture");
  // An operation with nothing to return answers with the JSON text null, not with an empty string.
  for (auto& r : results) EXPECT_TRUE(r->ok && r->text == "null");
}

// The monitors are read in turn with the other operations: after a change
// of monitor that was asked for before, never in the middle of it.
TEST_F(BridgeTest, MonitorsAnswerInTurnAfterTheMonitorChangeBeforeThem) {
  post(call("window.setMonitor", R"({"name":"DUMMY1"})"));
  post(call("window.monitors", "{}"));
  EXPECT_EQ(window.log, (std::vector<std::string>{"monitor DUMMY1"}));
  EXPECT_FALSE(results[1]->settled);
  // Changed while the monitor request is still pending. Had the bridge read the monitors when the
  // message arrived, results[1] would carry the old text with DUMMY0.
  window.monitors_json = R"({"monitors":[],"current":"DUMMY1"})";
  window.complete();
  EXPECT_TRUE(results[0]->ok);
  EXPECT_TRUE(results[1]->ok);
  EXPECT_EQ(results[1]->text, R"({"monitors":[],"current":"DUMMY1"})");
}

TEST_F(BridgeTest, AFailedOperationRejectsItsCallAndTheNextOneStillRuns) {
  post(call("window.setSize", R"({"width":1280,"height":800})"));
  post(call("window.setPosition", R"({"x":10,"y":20})"));
  // The error's message reaches the page unchanged as the rejection text, and the same completion
  // starts the waiting position request.
  window.complete(Error{"the window manager refused"});
  EXPECT_FALSE(results[0]->ok);
  EXPECT_EQ(results[0]->text, "the window manager refused");
  EXPECT_EQ(window.log.back(), "position 10.0,20.0");
}

TEST_F(BridgeTest, ExitAnswersThePageThenEndsWithTheRequestedCode) {
  Outcome r = post(call("process.exit", R"({"code":0})"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(window.log, (std::vector<std::string>{"exit 0"}));
  // The second exit runs straight away, which shows that the first one did not leave the queue
  // blocked.
  post(call("process.exit", R"({"code":3})"));
  EXPECT_EQ(window.log.back(), "exit 3");
}

TEST_F(BridgeTest, AnInputRegionTakesItsTurnBehindTheOperationsBeforeIt) {
  post(call("window.setSize", R"({"width":1280,"height":800})"));
  post(call("window.setInputRegion",
            R"({"annuli":[{"x":640,"y":400,"inner":130,"outer":230}],"rects":[{"x":1,"y":2,"width":3,"height":4}]})"));
  // Only the size has been logged: the region waits, although the fake would finish it
  // immediately.
  EXPECT_EQ(window.log.size(), 1u);
  window.complete();
  EXPECT_EQ(window.log.back(), "region ring 640.0,400.0 130.0-230.0 rect 1.0,2.0 3.0x4.0");
  EXPECT_TRUE(results[1]->ok);
}

TEST_F(BridgeTest, AnInputRegionIsRefusedWhereTheWindowCannotTakeOne) {
  window.shapes_input = false;
  // An empty list of rectangles is well formed, so the refusal can only come from
  // can_shape_input() being false.
  Outcome r = post(call("window.setInputRegion", R"({"rects":[]})"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("cannot take a region"), std::string::npos) << r.text;
  EXPECT_TRUE(window.log.empty());
}

// The first region is taken and logged at once. The second has an inner radius of 50 beyond its
// outer 40, so it must be rejected before the window is called, leaving exactly one entry in the
// log.
TEST_F(BridgeTest, AMalformedInputRegionIsRefusedWithItsReasonAndThePreviousOneStays) {
  post(call("window.setInputRegion", R"({"rects":[{"x":0,"y":0,"width":10,"height":10}]})"));
  Outcome r = post(call("window.setInputRegion", R"({"annuli":[{"x":0,"y":0,"inner":50,"outer":40}]})"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("annuli[0]: 'inner' lies beyond 'outer'"), std::string::npos) << r.text;
  EXPECT_EQ(window.log, (std::vector<std::string>{"region rect 0.0,0.0 10.0x10.0"}));
}

// ---- commands -------------------------------------------------------------

struct NameCase {
  const char* name;
  // A std::string rather than a C string, so that a name can contain a NUL byte that counts
  // towards its length.
  std::string command;
  bool handled;
};

class CommandName : public BridgeTest, public ::testing::WithParamInterface<NameCase> {};

// Tries each name twice: directly on the handler, to see its return value and whether it replied,
// and then as a message through the bridge, to see what the page gets.
TEST_P(CommandName, MatchesOnlyTheExactBytes) {
  const auto& c = GetParam();
  bool answered = false;
  // The reply captures a local by reference, so it must run before this test body ends; the check
  // on answered below asks for more, an answer before the handler returns.
  bool handled = glowhalo::handle_command(appshell::CommandRequest{
      c.command, "{}", Reply([&](bool, std::string_view) { answered = true; })});
  EXPECT_EQ(handled, c.handled);
  EXPECT_EQ(answered, c.handled);  // handled means answered before returning

  // Through the bridge, a name the program lacks is rejected with its name.
  std::string message = std::string(R"({"token":")") + kToken + R"(","op":"command","name":)" +
                        appshell::json::quote(c.command) + "}";
  // quote() escapes the name, so control bytes such as the trailing NUL travel as valid JSON and
  // arrive as part of the name instead of spoiling the message.
  Outcome r = post(message);
  EXPECT_TRUE(r.settled);
  // For a name that is handled only settled is checked: whether it succeeds depends on the pointer
  // being readable.
  if (!c.handled) {
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("not found"), std::string::npos) << r.text;
  }
}

// TrailingNul gives the length by hand: the name has 19 characters and the NUL makes 20. Built
// from the literal alone, the string would stop at 19 and equal the Exact case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandName,
    ::testing::Values(NameCase{"Exact", "get_cursor_position", true},
                      NameCase{"CaseDiffers", "Get_cursor_position", false},
                      NameCase{"AllCaps", "GET_CURSOR_POSITION", false},
                      NameCase{"TrailingBlank", "get_cursor_position ", false},
                      NameCase{"LeadingBlank", " get_cursor_position", false},
                      NameCase{"Shorter", "get_cursor_positio", false},
                      NameCase{"TrailingNul", std::string("get_cursor_position\0", 20), false},
                      NameCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, ArgumentsSentWithTheCommandDoNotStopItFromBeingHandled) {
  // No display in unit tests: the command is still recognised and answers
  // with the reason it could not read the pointer.
  for (const char* args : {R"({})", R"({"x":1,"nested":{"y":[1,2]}})", "null"}) {
    // Checks that an answer came and that it is not "not found". Success is not required, and args
    // may be null here, whereas an array is refused for process.exit.
    Outcome r = post(std::string(R"({"token":")") + kToken +
                     R"(","op":"command","name":"get_cursor_position","args":)" + args + "}");
    EXPECT_TRUE(r.settled);
    EXPECT_EQ(r.text.find("not found"), std::string::npos) << r.text;
  }
}

// ---- page text quoted in refusals ------------------------------------------

// A refusal reaches the page as a C string of UTF-8: text from the message
// that it quotes must not end it early (a NUL), break its UTF-8 (a cut
// inside a character, stray bytes) or run on for kilobytes.
struct QuotedCase {
  const char* name;
  std::string message;
  // Compared in full, so a change of wording in the bridge has to be made here too.
  std::string reason;  // the whole refusal
};

class QuotedInRefusal : public BridgeTest, public ::testing::WithParamInterface<QuotedCase> {};

// Equality covers everything at once: the escapes, the place of the cut, the dots and the rest of
// the sentence.
TEST_P(QuotedInRefusal, IsOneShortLineOfValidUtf8) {
  Outcome r = post(GetParam().message);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, GetParam().reason);
}

// Repeats whole byte sequences, so a multi-byte character stays intact; zero or a negative n gives
// an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Long names keep at most 61 bytes plus three dots, 64 in all. The 40 two-byte characters make 80
// bytes; 61 would split one, so 30 of them, 60 bytes, remain. The 35000 letters stay under the
// message's string limit and so reach the grant. In StrayBytes each bad byte becomes one U+FFFD,
// three bytes long. The case with "args":1 names an ungranted operation yet complains of args, so
// that check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedInRefusal,
    ::testing::Values(
        QuotedCase{"NulInOperation", with_token(R"("op":"window.set\u0000Size"})"),
                   R"('window.set\u0000Size' is not permitted: window 'main' is not granted this operation)"},
        QuotedCase{"ControlCharactersInCommandName", with_token(R"("op":"command","name":"get\n\u0000\u007f"})"),
                   R"(command 'get\u000a\u0000\u007f' not found)"},
        QuotedCase{"LongNameCutBetweenCharacters",
                   with_token(R"("op":")" + repeat("\xc3\xa9", 40) + R"(","args":1})"),
                   "'" + repeat("\xc3\xa9", 30) + "...' refused: 'args' must be an object"},
        QuotedCase{"LongOperationIsCutToo", with_token(R"("op":")" + std::string(70000 / 2, 'w') + R"("})"),
                   "'" + std::string(61, 'w') + "...' is not permitted: window 'main' is not granted this operation"},
        QuotedCase{"StrayBytes", with_token("\"op\":\"a\xff\xc3\"}"),
                   "'a\xef\xbf\xbd\xef\xbf\xbd' is not permitted: window 'main' is not granted this operation"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Origin, IsSchemeAndHostOfAnAbsoluteAddress) {
  EXPECT_EQ(appshell::origin_of("glowhalo://app/index.html"), "glowhalo://app");
  EXPECT_EQ(appshell::origin_of("glowhalo://app"), "glowhalo://app");
  EXPECT_EQ(appshell::origin_of("https://glowhalo.app:8443/terms?x#y"), "https://glowhalo.app:8443");
  EXPECT_EQ(appshell::origin_of("glowhalo://app.evil/index.html"), "glowhalo://app.evil");
  EXPECT_EQ(appshell::origin_of("about:blank"), "");
  EXPECT_EQ(appshell::origin_of(""), "");
}

}  // namespace
