// The shortcut parser, the registry of held combinations on the test backend,
// and the pages' "global-shortcut" commands.
#include <gtest/gtest.h>

#include "framework/shortcuts.h"
#include "headless_fixture.h"

namespace {

using fw::parse_shortcut;

// Modifiers may come in another order and names in another case, while text() writes Ctrl, Option,
// Shift, Cmd in that order and letters bare: "Cmd+Shift+Z" has the code "KeyZ" and comes back as
// "Shift+Cmd+Z".
TEST(ShortcutParser, ReadsWhatTheTextsName) {
  struct Case {
    const char* text;
    // A set of bits joined with "or"; a lone key such as F12 has 0.
    std::uint8_t modifiers;
    const char* code;
    const char* own_text;
  } cases[] = {
      {"Cmd+Shift+Z", fw::kShortcutCmd | fw::kShortcutShift, "KeyZ", "Shift+Cmd+Z"},
      {"Shift+Option+A", fw::kShortcutShift | fw::kShortcutOption, "KeyA", "Option+Shift+A"},
      {"Ctrl+Option+R", fw::kShortcutCtrl | fw::kShortcutOption, "KeyR", "Ctrl+Option+R"},
      {"Option+R", fw::kShortcutOption, "KeyR", "Option+R"},
      {"ctrl+shift+digit1", fw::kShortcutCtrl | fw::kShortcutShift, "Digit1", "Ctrl+Shift+Digit1"},
      {"CMD+f5", fw::kShortcutCmd, "F5", "Cmd+F5"},
      {"Cmd+F24", fw::kShortcutCmd, "F24", "Cmd+F24"},
      {"Option+Space", fw::kShortcutOption, "Space", "Option+Space"},
      {"Ctrl+arrowup", fw::kShortcutCtrl, "ArrowUp", "Ctrl+ArrowUp"},
      {"Shift+Numpad7", fw::kShortcutShift, "Numpad7", "Shift+Numpad7"},
      {"F12", 0, "F12", "F12"},
  };
  for (const auto& c : cases) {
    auto s = parse_shortcut(c.text);
    // Stops the test on a refusal, since the lines below read the value.
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(s->code, c.code) << c.text;
    EXPECT_EQ(s->text(), c.own_text) << c.text;
    // The service's own text reads back as the same combination.
    auto again = parse_shortcut(s->text());
    ASSERT_TRUE(again) << s->text();
    EXPECT_EQ(*again, *s) << c.text;
  }
}

// Letters are written bare and digits by name, so "KeyZ" and "Cmd+1" are refused while "Z" and
// "Digit1" are the forms that read. Parts are split at "+" without trimming: "Cmd + Z" fails on
// the part "Cmd " with its blank.
TEST(ShortcutParser, RefusesMalformedTextsWithAReason) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the error text
  } cases[] = {
      {"", "empty"},
      {"Cmd+", "empty part"},
      {"+Z", "empty part"},
      {"Cmd++Z", "empty part"},
      {"Cmd+Cmd+Z", "Cmd twice"},
      {"shift+Cmd+SHIFT+Z", "Shift twice"},
      {"Cmd+Foo", "unknown key or modifier \"Foo\""},
      {"KeyZ", "written without \"Key\", as \"Z\""},
      {"Cmd+keya", "as \"A\""},
      {"Cmd+Z+X", "more than one key"},
      {"Z+Cmd", "modifier after its key"},
      {"Cmd+Shift", "no key"},
      {"Cmd + Z", "unknown key or modifier \"Cmd \""},
      {"Alt+Z", "unknown key or modifier \"Alt\""},
      {"Cmd+1", "unknown key or modifier \"1\""},
      {"Cmd+F25", "\"F25\""},
      {"first_registry", "\"first_registry\""},
  };
  for (const auto& c : cases) {
    auto s = parse_shortcut(c.text);
    ASSERT_FALSE(s) << "accepted \"" << c.text << "\"";
    EXPECT_NE(s.error().find(c.reason), std::string::npos) << c.text << ": " << s.error();
  }
}

// Equality and id() must follow from the parsed keys and not from the spelling, or one combination
// could be held twice under two texts.
TEST(ShortcutParser, OrderAndCaseDoNotMakeANewCombination) {
  const char* same[] = {"Cmd+Shift+A", "shift+cmd+a", "SHIFT+CMD+A", "Shift+Cmd+A"};
  auto first = parse_shortcut(same[0]);
  ASSERT_TRUE(first);
  for (const char* t : same) {
    auto s = parse_shortcut(t);
    ASSERT_TRUE(s) << t;
    EXPECT_EQ(*s, *first) << t;
    EXPECT_EQ(s->id(), first->id()) << t;
  }
  // Different keys or modifiers are different combinations with different ids.
  for (const char* other : {"Cmd+Shift+Z", "Cmd+A", "Ctrl+Shift+A", "Cmd+Shift+Digit1"}) {
    // Each text differs from Shift+Cmd+A in one point: another letter, no Shift, Ctrl in place of
    // Cmd, or a digit key.
    auto s = parse_shortcut(other);
    ASSERT_TRUE(s) << other;
    EXPECT_NE(*s, *first) << other;
    EXPECT_NE(s->id(), first->id()) << other;
  }
}

// The names must be listed in the very form text() writes, since the round trip compares exactly;
// a listed "KeyA" or "f5" would fail.
TEST(ShortcutParser, EveryKnownKeyReadsBackAsItself) {
  for (const auto& name : fw::shortcut_key_names()) {
    auto s = parse_shortcut("Ctrl+" + name);
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_EQ(s->text(), "Ctrl+" + name);
  }
}

class ShortcutService : public fwtest::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    // The plugin has to be on the builder before build() makes the app, and the window is opened
    // after that.
    builder_.plugin(fw::make_global_shortcut_plugin());
    ASSERT_TRUE(build());
    window("main");
  }
};

TEST_F(ShortcutService, HoldsACombinationOnceUnderAnySpelling) {
  std::vector<std::string> seen;
  // The handler gets the service's own text, "Shift+Cmd+A", though the registration was spelled
  // "Cmd+Shift+A". seen is read right after the presses without waiting, so the backend has to run
  // the handler before press_shortcut returns.
  auto handler = [&](fw::App&, const std::string& text, const fw::ShortcutEvent& e) {
    seen.push_back(text + (e.state == fw::ShortcutState::Pressed ? " down" : " up"));
  };
  ASSERT_TRUE(fw::register_shortcut(app(), "Cmd+Shift+A", handler));
  auto again = fw::register_shortcut(app(), "shift+cmd+a");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already registered"), std::string::npos) << again.error();
  EXPECT_EQ(hb_->grabbed_shortcuts(), std::vector<std::string>{"Shift+Cmd+A"});
  // The result carries an answer or an error, so the star is needed to read yes or no; testing the
  // bare result would only tell whether the question could be answered.
  EXPECT_EQ(*fw::is_shortcut_registered(app(), "SHIFT+CMD+A"), true);
  EXPECT_EQ(*fw::is_shortcut_registered(app(), "Cmd+A"), false);

  // A held key repeats presses; the handler sees one press and one release.
  for (auto st : {fw::ShortcutState::Pressed, fw::ShortcutState::Pressed, fw::ShortcutState::Pressed,
                  fw::ShortcutState::Released, fw::ShortcutState::Released}) {
    // True for the repeats and the second release too: it tells that the combination is grabbed,
    // not that the handler ran.
    EXPECT_TRUE(hb_->press_shortcut(app(), "Cmd+Shift+A", st));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Shift+Cmd+A down", "Shift+Cmd+A up"}));

  ASSERT_TRUE(fw::unregister_shortcut(app(), "Shift+Cmd+A"));
  EXPECT_TRUE(hb_->grabbed_shortcuts().empty());
  EXPECT_FALSE(hb_->press_shortcut(app(), "Cmd+Shift+A"));
  auto twice = fw::unregister_shortcut(app(), "Cmd+Shift+A");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("not registered"), std::string::npos) << twice.error();
}

TEST_F(ShortcutService, FailsWhereAnotherProgramHoldsTheKeysOrTheTextIsBad) {
  hb_->script_shortcut_held_elsewhere("Cmd+Shift+Z");
  auto taken = fw::register_shortcut(app(), "shift+cmd+z");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("another program"), std::string::npos) << taken.error();
  // A refused grab must leave no entry behind, or the later attempt would fail as already
  // registered.
  EXPECT_EQ(*fw::is_shortcut_registered(app(), "Cmd+Shift+Z"), false);

  auto bad = fw::register_shortcut(app(), "Cmd+Foo");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("Foo"), std::string::npos);
  // An empty text gives an error rather than the answer false.
  EXPECT_FALSE(fw::is_shortcut_registered(app(), ""));
  EXPECT_TRUE(hb_->shortcut_history().empty());

  hb_->script_shortcut_held_elsewhere("Cmd+Shift+Z", false);
  EXPECT_TRUE(fw::register_shortcut(app(), "Cmd+Shift+Z"));
}

TEST_F(ShortcutService, UnregisterAllFreesEveryGrab) {
  for (const char* t : {"Cmd+Shift+Z", "Option+R", "Ctrl+F5"}) ASSERT_TRUE(fw::register_shortcut(app(), t)) << t;
  // Ctrl+F5 was registered last and stands first, so the list does not keep the order of
  // registration; its texts are in the service's own form.
  EXPECT_EQ(fw::registered_shortcuts(app()), (std::vector<std::string>{"Ctrl+F5", "Option+R", "Shift+Cmd+Z"}));
  ASSERT_TRUE(fw::unregister_all_shortcuts(app()));
  EXPECT_TRUE(hb_->grabbed_shortcuts().empty());
  EXPECT_TRUE(fw::registered_shortcuts(app()).empty());
  // A freed combination can be had again.
  EXPECT_TRUE(fw::register_shortcut(app(), "Option+R"));
}

// The handler removes its own registration while it runs and adds another, so the dispatch must
// not need the entry afterwards, nor hold a lock that these calls take.
TEST_F(ShortcutService, AHandlerMayChangeTheRegistrations) {
  ASSERT_TRUE(fw::register_shortcut(app(), "Cmd+Shift+R", [](fw::App& a, const std::string&, const fw::ShortcutEvent& e) {
    if (e.state == fw::ShortcutState::Pressed) {
      (void)fw::unregister_all_shortcuts(a);
      (void)fw::register_shortcut(a, "Option+R");
    }
  }));
  EXPECT_TRUE(hb_->press_shortcut(app(), "Cmd+Shift+R"));
  EXPECT_EQ(hb_->grabbed_shortcuts(), std::vector<std::string>{"Option+R"});
}

TEST_F(ShortcutService, PagesRegisterAndAskThroughThePlugin) {
  using fw::Json;
  auto r = call("plugin:global-shortcut|register", Json{{"shortcut", "Ctrl+Option+A"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(hb_->grabbed_shortcuts(), std::vector<std::string>{"Ctrl+Option+A"});
  // The page's test registration does nothing when the keys are pressed.
  EXPECT_TRUE(hb_->press_shortcut(app(), "Ctrl+Option+A"));

  r = call("plugin:global-shortcut|is_registered", Json{{"shortcut", "option+ctrl+a"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, true);

  r = call("plugin:global-shortcut|register", Json{{"shortcut", "Ctrl+Option+A"}});
  // Through the command call a failure arrives as ok being false, with the error text as a JSON
  // string in value.
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("already registered"), std::string::npos) << r.value.dump();

  r = call("plugin:global-shortcut|register", Json{{"shortcut", "Ctrl+Nope"}});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("Nope"), std::string::npos);

  // A number is refused as an argument of the wrong type, before there is any text for the
  // shortcut parser to read.
  r = call("plugin:global-shortcut|register", Json{{"shortcut", 5}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "argument shortcut must be a string");

  r = call("plugin:global-shortcut|unregister", Json{{"shortcut", "Ctrl+Option+A"}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(hb_->grabbed_shortcuts().empty());

  ASSERT_TRUE(call("plugin:global-shortcut|register", Json{{"shortcut", "F9"}}).ok);
  ASSERT_TRUE(call("plugin:global-shortcut|unregister_all").ok);
  EXPECT_TRUE(hb_->grabbed_shortcuts().empty());
}

}  // namespace
