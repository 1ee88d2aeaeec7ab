// Page calls: message parsing, answering exactly once, routing to handlers.
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "headless_fixture.h"

namespace {

using fw::Json;
using fwtest::HeadlessApp;

// ---- parse_message -----------------------------------------------------------

TEST(ParseMessage, AcceptsCallsAndNamesWhatIsWrongWithOthers) {
  // For an accepted message `cmd_or_error` holds the expected command, for a refused one the exact
  // error text. `args` and `raw` are compared only when `ok` is true, so the refused cases leave
  // them empty.
  struct Case {
    std::string text;
    bool ok;
    std::string cmd_or_error;
    Json args;
    // Set by either `"payload":"bytes"` or `"raw":true`. With it `args` may be an array or a
    // string, as in the two "put" cases; without it anything but an object is refused, and a
    // missing `args` becomes an empty object.
    bool raw;
  } cases[] = {
      {R"({"cmd":"greet","args":{"name":"x"}})", true, "greet", Json{{"name", "x"}}, false},
      {R"({"cmd":"greet"})", true, "greet", Json::object(), false},
      {R"({"cmd":"put","payload":"bytes","args":[1,2,3]})", true, "put", Json{1, 2, 3}, true},
      {R"({"cmd":"put","raw":true,"args":"AAEC"})", true, "put", Json("AAEC"), true},
      {R"({"cmd":"greet","args":[1]})", false, "the message's \"args\" is not a JSON object", {}, false},
      {R"({"cmd":"greet","args":null})", false, "the message's \"args\" is not a JSON object", {}, false},
      {R"({"cmd":"greet","args":"x","raw":false})", false, "the message's \"args\" is not a JSON object", {}, false},
      {R"({"args":{}})", false, "the message has no \"cmd\" text", {}, false},
      {R"({"cmd":7})", false, "the message has no \"cmd\" text", {}, false},
      {R"({"cmd":""})", false, "the message's \"cmd\" is empty", {}, false},
      {R"(["cmd","greet"])", false, "the message is not a JSON object", {}, false},
      {R"("greet")", false, "the message is not a JSON object", {}, false},
      {R"({"cmd":"greet",)", false, "the message is not valid JSON", {}, false},
      {"", false, "the message is not valid JSON", {}, false},
      {std::string(100000, '[') + std::string(100000, ']'), false, "the message is nested too deeply", {}, false},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the nesting case alone is 200000 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    fw::Invocation inv;
    std::string error;
    bool ok = fw::parse_message(c.text, &inv, &error);
    ASSERT_EQ(ok, c.ok) << error;
    if (ok) {
      EXPECT_EQ(inv.command, c.cmd_or_error);
      EXPECT_EQ(inv.args, c.args);
      EXPECT_EQ(inv.raw_payload, c.raw);
    } else {
      EXPECT_EQ(error, c.cmd_or_error);
    }
  }
}

// The text is 1000 opening brackets, then a quote and a backslash, which `dump()` writes as `\"`
// and `\\`. A depth count that ended the string at the escaped quote, or let the second backslash
// escape the closing quote, would lose track of where the string ends.
TEST(ParseMessage, BracketsInsideStringsDoNotCountAsNesting) {
  fw::Invocation inv;
  std::string error;
  Json msg{{"cmd", "echo"}, {"args", {{"text", std::string(1000, '[') + "\"\\"}}}};
  ASSERT_TRUE(fw::parse_message(msg.dump(), &inv, &error)) << error;
  EXPECT_EQ(inv.args, msg["args"]);
}

// ---- Responder ---------------------------------------------------------------

struct Sink {
  // Atomic because the racing test may answer from eight threads. `ok` and `value` are plain, so
  // read them only once the answering threads are joined.
  std::atomic<int> calls{0};
  bool ok = false;
  Json value;
  // The returned function keeps `this`, so the Sink must outlive each responder made from it and
  // stay at the same address.
  fw::Responder::Sink fn() {
    return [this](bool o, const Json& v) {
      ++calls;
      ok = o;
      value = v;
    };
  }
};

TEST(Responder, AnswersOnceAndLaterAnswersAreIgnored) {
  // Declared outside the inner block so that the count is read after the responder's destructor
  // has run.
  Sink sink;
  {
    fw::Responder r(sink.fn());
    EXPECT_FALSE(r.answered());
    r.resolve(Json{{"a", 1}});
    r.reject("too late");
    r.resolve(2);
    EXPECT_TRUE(r.answered());
  }  // destroying an answered responder adds nothing
  EXPECT_EQ(sink.calls.load(), 1);
  EXPECT_TRUE(sink.ok);
  EXPECT_EQ(sink.value, (Json{{"a", 1}}));
}

TEST(Responder, RejectSendsTheTextAndDropRejects) {
  Sink rejected, dropped;
  // The temporary dies at the end of this statement, so the single call counted below also shows
  // that destruction after a reject adds no second answer.
  fw::Responder(rejected.fn()).reject("no such file");
  { fw::Responder unanswered(dropped.fn()); }
  EXPECT_EQ(rejected.calls.load(), 1);
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value, Json("no such file"));
  EXPECT_EQ(dropped.calls.load(), 1);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, Json("command was dropped without an answer"));
}

TEST(Responder, AValueTheSinkCannotCarryStillGetsAnAnswer) {
  // A sink that serialises strictly, as a page channel does.
  std::vector<std::pair<bool, std::string>> sent;
  // `dump()` throws on bytes that are not UTF-8, before `emplace_back` runs. The failed attempt
  // therefore records nothing, and the one entry in `sent` is the rejection that the responder
  // sends in its place.
  fw::Responder r([&](bool ok, const Json& v) { sent.emplace_back(ok, v.dump()); });
  r.resolve(Json(std::string("\xff\xfe not text")));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].first);
  EXPECT_EQ(sent[0].second, "\"the answer could not be sent to the page\"");
}

TEST(Responder, RacingAnswersFromManyThreadsGiveOne) {
  for (int round = 0; round < 50; ++round) {
    Sink sink;
    auto r = std::make_shared<fw::Responder>(sink.fn());
    std::vector<std::thread> ts;
    // Odd numbers resolve and even ones reject, four threads each, so both kinds of answer
    // compete. Each thread holds its own reference to the responder.
    for (int i = 0; i < 8; ++i) ts.emplace_back([r, i] { i % 2 ? r->resolve(i) : r->reject("x"); });
    for (auto& t : ts) t.join();
    // Drops the last reference before the count is read, so an extra answer from the destructor
    // would be caught too.
    r.reset();
    ASSERT_EQ(sink.calls.load(), 1);
  }
}

// ---- routing -------------------------------------------------------------------

TEST_F(HeadlessApp, UnknownCommandsAreNotFound) {
  builder_.invoke_handler([](fw::App&, fw::Invocation& call) {
    // Returning false says the command is not this handler's, which the page sees as "command
    // unknown not found". Returning true claims it.
    if (call.command != "known") return false;
    call.responder->resolve("yes");
    return true;
  });
  // Granted, yet nothing answers them.
  for (const char* name : {"plugin:nope|x", "plugin:app|nope", "plugin:app", "plugin:fs|read_file"})
    ctx_.capabilities[0].permissions.push_back(name);
  ASSERT_TRUE(build());
  window("main");
  struct Case {
    const char* cmd;
    bool ok;
    Json value;
  } cases[] = {
      {"known", true, Json("yes")},
      {"unknown", false, Json("command unknown not found")},
      {"plugin:nope|x", false, Json("command plugin:nope|x not found")},
      {"plugin:app|nope", false, Json("command plugin:app|nope not found")},
      {"plugin:app", false, Json("command plugin:app not found")},
      {"plugin:fs|read_file", false, Json("command plugin:fs|read_file not found")},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd);
    EXPECT_EQ(a.ok, c.ok) << c.cmd;
    EXPECT_EQ(a.value, c.value) << c.cmd;
  }
}

// The text is the same as when a handler exists but returns false.
TEST_F(HeadlessApp, WithoutAnInvokeHandlerAppCommandsAreNotFound) {
  ASSERT_TRUE(build());
  auto a = call("greet");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("command greet not found"));
}

TEST_F(HeadlessApp, EveryCallIsAnsweredExactlyOnce) {
  std::atomic<int> sink_calls{0};
  builder_.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    // Nothing was answered yet, so the exception's text reaches the page: "command throws failed:
    // kaput".
    if (call.command == "throws") throw std::runtime_error("kaput");
    if (call.command == "answers_then_throws") {
      // The page gets 1; the exception that follows must not turn into a second answer.
      call.responder->resolve(1);
      throw std::runtime_error("after");
    }
    if (call.command == "forgets") return true;  // handled, never answered
    // The task's copy of `call.responder` keeps the responder alive after the handler returns.
    // Without it the call would end like "forgets", rejected as dropped.
    if (call.command == "later") {
      // Answered from a background task after the handler returned.
      app.spawn([r = call.responder] { r->resolve("done later"); });
      return true;
    }
    if (call.command == "whoami") {
      call.responder->resolve(Json{{"label", call.window_label}, {"origin", call.origin}, {"args", call.args}});
      return true;
    }
    return false;
  });
  ASSERT_TRUE(build());
  struct Case {
    const char* cmd;
    bool ok;
    Json value;
  } cases[] = {
      {"throws", false, Json("command throws failed: kaput")},
      {"answers_then_throws", true, Json(1)},
      {"forgets", false, Json("command was dropped without an answer")},
      {"later", true, Json("done later")},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd);
    EXPECT_EQ(a.ok, c.ok) << c.cmd;
    EXPECT_EQ(a.value, c.value) << c.cmd;
  }
  // The message carries only `cmd` and `args`, so the label and origin in the answer were filled
  // in on the receiving side.
  auto who = page("toast", Json{{"cmd", "whoami"}, {"args", {{"k", 1}}}});
  EXPECT_TRUE(who.ok);
  EXPECT_EQ(who.value, (Json{{"label", "toast"}, {"origin", "tovik://localhost"}, {"args", {{"k", 1}}}}));

  // A direct call with a counting sink: one answer even when the handler throws.
  fw::Invocation inv;
  inv.command = "answers_then_throws";
  inv.responder = std::make_shared<fw::Responder>([&](bool, const Json&) { ++sink_calls; });
  app().handle_invocation(std::move(inv));
  EXPECT_EQ(sink_calls.load(), 1);
}

TEST_F(HeadlessApp, MalformedMessagesGetTheParseError) {
  ASSERT_TRUE(build());
  auto a = hb_->invoke("main", "{not json");
  // Checked with no wait and before `get()`, which would block the test if no answer had come.
  ASSERT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto got = a.get();
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, Json("the message is not valid JSON"));
}

TEST_F(HeadlessApp, InvocationFromAnotherThreadIsHandledOnTheMainThread) {
  std::atomic<bool> on_main{false};
  builder_.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    on_main = app.on_main_thread();
    call.responder->resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(build());
  std::atomic<bool> answered{false};
  // Joined at once, so the hand-over is complete when `answered` is checked. It is still false
  // then: a call from another thread is queued, and the handler runs only when this thread works
  // through the queue in `run_until_idle()`.
  std::thread([&] {
    fw::Invocation inv;
    inv.command = "x";
    inv.origin = "tovik://localhost";
    inv.responder = std::make_shared<fw::Responder>([&](bool, const Json&) { answered = true; });
    app().handle_invocation(std::move(inv));
  }).join();
  EXPECT_FALSE(answered);
  hb_->run_until_idle();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(on_main);
}

}  // namespace
