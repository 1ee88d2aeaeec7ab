// Events sent to a window whose page is not ready wait for it: held in order,
// delivered once the page says it is ready, held again while it reloads, and
// none dropped however many wait.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "headless_fixture.h"

namespace {

using fwtest::HeadlessApp;

// "label:event:payload" of every event the pages received, in order.
std::vector<std::string> received(const fw::HeadlessBackend& b) {
  std::vector<std::string> out;
  for (const auto& e : b.events()) out.push_back(e.label + ":" + e.event + ":" + e.payload.dump());
  return out;
}

class PageReady : public HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    ASSERT_TRUE(build());
    hb_->hold_pages(true);
    a_ = window("a");
    b_ = window("b");
  }
  std::shared_ptr<fw::Window> a_, b_;
};

TEST_F(PageReady, EventsWaitForTheirPageAndArriveInOrder) {
  EXPECT_FALSE(a_->page_ready());
  app().emit_to("a", "one", 1);
  app().emit("all", 2);
  a_->deliver_event("two", 3);
  // From another thread, as a task sends them.
  std::thread([&] { app().emit_to("a", "three", 4); }).join();
  hb_->run_until_idle();
  EXPECT_TRUE(received(*hb_).empty());

  hb_->page_ready("b");
  hb_->run_until_idle();
  EXPECT_EQ(received(*hb_), (std::vector<std::string>{"b:all:2"})) << "one page's readiness is not another's";

  hb_->page_ready("a");
  hb_->run_until_idle();
  EXPECT_TRUE(a_->page_ready());
  EXPECT_EQ(received(*hb_), (std::vector<std::string>{"b:all:2", "a:one:1", "a:all:2", "a:two:3", "a:three:4"}));

  // Ready: straight through.
  app().emit_to("a", "four", 5);
  hb_->run_until_idle();
  EXPECT_EQ(received(*hb_).back(), "a:four:5");
  EXPECT_EQ(received(*hb_).size(), 6u);

  // A second ready signal delivers nothing twice.
  hb_->page_ready("a");
  hb_->run_until_idle();
  EXPECT_EQ(received(*hb_).size(), 6u);
}

TEST_F(PageReady, AReloadHoldsEventsForTheNewPageAndNumbersItAnew) {
  hb_->page_ready("a");
  hb_->run_until_idle();
  const auto first = a_->page_generation();
  EXPECT_NE(first, b_->page_generation());

  for (bool by_the_core : {true, false}) {
    SCOPED_TRACE(by_the_core ? "reload asked by the core" : "reload from the page itself");
    hb_->clear_records();
    const auto before = a_->page_generation();
    if (by_the_core) a_->reload();
    else hb_->page_reloads("a");
    hb_->run_until_idle();
    EXPECT_FALSE(a_->page_ready());
    EXPECT_GT(a_->page_generation(), before);
    app().emit_to("a", "after_reload", 1);
    hb_->run_until_idle();
    EXPECT_TRUE(received(*hb_).empty());
    hb_->page_ready("a");
    hb_->run_until_idle();
    EXPECT_EQ(received(*hb_), (std::vector<std::string>{"a:after_reload:1"}));
  }
}

TEST_F(PageReady, APageLongInLoadingLosesNoneOfItsEvents) {
  // More than a page that is slow to start collects on a busy machine, and
  // more than the log's mark of a long wait.
  const std::size_t sent = fw::Window::kManyHeldEvents * 2 + 10;
  for (std::size_t i = 0; i < sent; ++i) app().emit_to("a", "n", i);
  hb_->run_until_idle();
  EXPECT_TRUE(hb_->events().empty());
  hb_->page_ready("a");
  hb_->run_until_idle();
  auto got = hb_->events();
  ASSERT_EQ(got.size(), sent);
  for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i].payload, i) << "in the order sent";
}

TEST_F(PageReady, AWindowDestroyedBeforeItsPageWasReadyDeliversNothing) {
  app().emit_to("b", "lost", 1);
  hb_->run_until_idle();
  b_->destroy();
  hb_->run_until_idle();
  hb_->page_ready("b");
  hb_->run_until_idle();
  EXPECT_TRUE(received(*hb_).empty());
  EXPECT_FALSE(b_->page_ready());
}

TEST_F(HeadlessApp, PagesAreReadyAtOnceUnlessHeld) {
  ASSERT_TRUE(build());
  auto w = window("w");
  EXPECT_TRUE(w->page_ready());
  w->reload();
  hb_->run_until_idle();
  EXPECT_TRUE(w->page_ready());
  app().emit_to("w", "e", 1);
  hb_->run_until_idle();
  EXPECT_EQ(received(*hb_), (std::vector<std::string>{"w:e:1"}));
}

}  // namespace

namespace {

// A window whose page loads on demand: what is asked of it before its page is
// ready, and what the window system sees once it is.
TEST_F(HeadlessApp, APageOnDemandLoadsWhenAskedForAndTheWindowWaitsForIt) {
  struct Case {
    const char* name;
    bool built_shown;
    std::vector<std::string> asks;  // before the page is ready
    std::vector<std::string> ops_before, ops_after;
    bool visible_after;
  } cases[] = {
      {"nothing asked: the page is not loaded", false, {}, {}, {}, false},
      {"load_page alone loads, shows nothing", false, {"load_page"}, {"load_page"}, {}, false},
      {"show waits for the page", false, {"show"}, {"load_page"}, {"show"}, true},
      {"show and focus wait for it", false, {"show", "set_focus"}, {"load_page"}, {"show", "set_focus"}, true},
      // (The headless backend's focus does not map the window, a real one's does.)
      {"focus alone waits for it", false, {"set_focus"}, {"load_page"}, {"set_focus"}, false},
      {"a hide takes the waiting show back", false, {"show", "hide"}, {"load_page", "hide"}, {}, false},
      {"built shown: nothing until asked for", true, {}, {}, {}, false},
      {"built shown: shown once asked for and ready", true, {"load_page"}, {"load_page"}, {"show"}, true},
  };
  ASSERT_TRUE(build());
  hb_->hold_pages(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::WindowDesc d;
    d.label = std::string("w") + std::to_string(&c - cases);
    d.visible = c.built_shown;
    d.page_on_demand = true;
    auto made = app().create_window(d);
    ASSERT_TRUE(made);
    auto w = *made;
    app().emit_to(d.label, "data", 1);
    hb_->clear_records();
    EXPECT_FALSE(w->page_requested());
    EXPECT_FALSE(w->is_visible());
    for (const auto& a : c.asks) {
      if (a == "load_page") w->load_page();
      if (a == "show") w->show();
      if (a == "set_focus") w->set_focus();
      if (a == "hide") w->hide();
    }
    hb_->run_until_idle();
    auto ops = [&] {
      std::vector<std::string> out;
      for (const auto& o : hb_->ops())
        if (o.label == d.label) out.push_back(o.op);
      hb_->clear_records();
      return out;
    };
    EXPECT_EQ(ops(), c.ops_before);
    EXPECT_FALSE(w->is_visible()) << "never shown before its page is ready";
    EXPECT_TRUE(hb_->events().empty());
    // A page nobody asked for does not load.
    if (!w->page_requested()) continue;
    hb_->page_ready(d.label);
    hb_->run_until_idle();
    EXPECT_EQ(received(*hb_), (std::vector<std::string>{d.label + ":data:1"})) << "the data is in before the window shows";
    EXPECT_EQ(ops(), c.ops_after);
    EXPECT_EQ(w->is_visible(), c.visible_after);
  }
}

}  // namespace
