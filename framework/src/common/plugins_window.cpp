// Window control and web-view queries of the pages ("plugin:window|...",
// "plugin:webview|..."). A command acts on the calling window, or on the one a
// "label" argument names; which commands a window may call is the grants' affair.
#include <algorithm>
#include <iterator>
#include <optional>

#include "common/plugin_args.h"
#include "framework/app.h"
#include "framework/appearance.h"
#include "framework/log.h"
#include "framework/monitors.h"
#include "framework/plugin.h"

namespace fw {

namespace {

// Answers the pages' questions about windows, monitors and web views, and carries out window
// actions. Sizes and positions are kept in logical points on this side and sent to pages in
// physical pixels, so values are multiplied by a scale factor on the way out and divided by it on
// the way in when marked physical. Both plugins find their window through target, which rejects
// the call itself when there is none. Helpers that reject a call signal it by their return value,
// and the caller must then stop without answering again. A handler returns false only for a
// command it does not know, leaving that call unanswered.
constexpr const char* kLogTarget = "framework";

// A size or position as pages send it: {width, height} (logical points),
// {Logical: {...}}, {Physical: {...}} or {type: "Logical"|"Physical", ...}.
// Physical values are turned into points with the window's scale factor.
std::optional<std::pair<double, double>> logical_pair(const Json& v, const char* a, const char* b,
                                                      double scale) {
  if (!v.is_object()) return std::nullopt;
  // The fields are read from the value itself unless a Logical or Physical key wraps them. The
  // "type" form keeps its fields beside the tag, so only the flag changes there.
  const Json* body = &v;
  bool physical = false;
  if (v.contains("Logical")) {
    body = &v["Logical"];
  } else if (v.contains("Physical")) {
    body = &v["Physical"];
    physical = true;
  } else if (v.contains("type") && v["type"].is_string()) {
    const std::string t = v["type"].get<std::string>();
    if (t != "Logical" && t != "Physical") return std::nullopt;
    physical = t == "Physical";
  }
  // A wrapper may hold something other than an object, so the shape is tested again before the
  // fields are read.
  if (!body->is_object() || !body->contains(a) || !body->contains(b)) return std::nullopt;
  const Json& x = (*body)[a];
  const Json& y = (*body)[b];
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  // A physical 1600 by 900 at scale 2 becomes 800 by 450 points. A scale of zero or less leaves
  // the numbers as they are, which avoids dividing by zero.
  double f = physical && scale > 0 ? 1.0 / scale : 1.0;
  return std::make_pair(x.get<double>() * f, y.get<double>() * f);
}

// The reverse of the physical case in logical_pair: 800 by 450 points at scale 2 is reported as
// 1600 by 900. A page can therefore send a size it has read back as Physical and get the same
// points.
Json physical_size(Size s, double scale) {
  return Json{{"width", s.width * scale}, {"height", s.height * scale}};
}
Json physical_position(Position p, double scale) { return Json{{"x", p.x * scale}, {"y", p.y * scale}}; }

// A monitor as pages read it: physical pixels, like the window sizes.
Json monitor_json(const Monitor& m) {
  // The origin is scaled by the monitor's own factor, just like its size. The same rectangle also
  // serves as the work area.
  const double f = m.scale_factor;
  Json size = Json{{"width", m.width * f}, {"height", m.height * f}};
  Json position = Json{{"x", m.x * f}, {"y", m.y * f}};
  return Json{{"name", m.name},
              {"size", size},
              {"position", position},
              {"workArea", Json{{"position", position}, {"size", size}}},
              {"scaleFactor", f}};
}

// The monitor queries; true when `command` was one of them.
bool monitor_query(App& app, const std::string& command, Invocation& call, const Window* caller) {
  // A false return leaves the call unanswered; past this test, every path answers it exactly once.
  if (command != "available_monitors" && command != "primary_monitor" && command != "current_monitor" &&
      command != "monitor_from_point")
    return false;
  auto list = list_monitors(app);
  if (!list) {
    call.responder->reject(list.error());
    return true;
  }
  const auto& monitors = list.value();
  if (command == "available_monitors") {
    Json out = Json::array();
    for (const auto& m : monitors) out.push_back(monitor_json(m));
    call.responder->resolve(out);
    return true;
  }
  // Stays empty when no monitor matches, and the page then receives null rather than an error.
  std::optional<Monitor> found;
  if (command == "primary_monitor") {
    for (const auto& m : monitors) {
      if (m.is_primary) found = m;
    }
  } else {
    double x = 0, y = 0;
    if (command == "monitor_from_point") {
      // Physical desktop coordinates, as the page's binding sends them.
      const Json* jx = detail::find_arg(call, "x");
      const Json* jy = detail::find_arg(call, "y");
      if (!jx || !jy || !jx->is_number() || !jy->is_number()) {
        call.responder->reject("arguments x and y must be numbers");
        return true;
      }
      for (const auto& m : monitors) {
        const double f = m.scale_factor > 0 ? m.scale_factor : 1.0;
        // The pixel coordinates are divided by the factor of the monitor being tested, since its
        // bounds are in points. For a monitor at x 0, 1440 points wide at scale 2, pixel 2879 is
        // inside and 2880 is not. The right and bottom edges are excluded, so a shared edge
        // belongs to one neighbour. The first match wins.
        const double px = jx->get<double>() / f, py = jy->get<double>() / f;
        if (px >= m.x && py >= m.y && px < m.x + static_cast<double>(m.width) &&
            py < m.y + static_cast<double>(m.height)) {
          found = m;
          break;
        }
      }
    } else if (caller) {
      // The window's centre decides which monitor is current, so one that straddles two screens
      // gets a single answer. At position 100, 100 with a size of 800 by 600, the point is 500,
      // 400.
      const Position p = caller->outer_position();
      const Size s = caller->inner_size();
      x = p.x + s.width / 2;
      y = p.y + s.height / 2;
      found = monitor_from_point(app, x, y);
    }
  }
  call.responder->resolve(found ? monitor_json(*found) : Json());
  return true;
}

// The window a command acts on; nullptr (call answered) when there is none.
std::shared_ptr<Window> target(App& app, Invocation& call) {
  std::string label = call.window_label;
  // An explicit null counts as no label, so the command falls back to the calling window.
  if (const Json* l = detail::find_arg(call, "label"); l && !l->is_null()) {
    if (!l->is_string()) {
      call.responder->reject("argument label must be a window label");
      return nullptr;
    }
    label = l->get<std::string>();
  }
  auto w = app.get_window(label);
  // The rejection is sent here, so callers only test the pointer and return.
  if (!w) call.responder->reject("no window labelled " + label);
  return w;
}

// Only a JSON boolean is accepted; 1 or "true" is rejected here, and a false return tells the
// caller that the call has been answered. The output is written only on success.
bool bool_value(Invocation& call, bool* out) {
  const Json* v = detail::find_arg(call, "value");
  if (!v || !v->is_boolean()) {
    call.responder->reject("argument value must be true or false");
    return false;
  }
  *out = v->get<bool>();
  return true;
}

// Abilities the backend may lack answer null, as if done.
void lenient(Invocation& call, const Result<void>& r, const std::string& command) {
  // The error text goes to the debug log alone, so the page cannot tell a failed request from a
  // completed one.
  if (!r) LOG_DEBUG("window command ", command, ": ", r.error());
  call.responder->resolve(Json());
}

// Commands that need no target window are handled first, then unknown names are turned away, and
// only then is the window looked up. This order keeps an unknown command from being answered with
// a complaint about its label.
class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command == "get_all_windows") {
      Json out = Json::array();
      for (auto& w : app.windows()) out.push_back(w->label());
      call.responder->resolve(out);
      return true;
    }
    if (command == "cursor_position") {
      auto p = cursor_position(app);
      if (p) call.responder->resolve(Json{{"x", p->x}, {"y", p->y}});
      else call.responder->reject(p.error());
      return true;
    }
    // These three do not depend on a window, so no caller is passed; only current_monitor reads
    // that argument.
    if (command == "available_monitors" || command == "primary_monitor" || command == "monitor_from_point") {
      return monitor_query(app, command, call, nullptr);
    }
    if (command == "current_monitor") {
      auto w = target(app, call);
      // Without a window, target has already rejected the call, so the monitor query must not run
      // and answer a second time.
      if (w) monitor_query(app, command, call, w.get());
      return true;
    }
    // A command needs both an entry here and a branch below. Without the entry it is reported as
    // unknown; with an entry but no branch it falls into the last else, which answers null and
    // does nothing.
    static const char* const kKnown[] = {
        "is_visible", "is_minimized", "is_focused", "is_fullscreen", "is_maximized", "is_closable",
        "is_decorated", "is_enabled", "is_maximizable", "is_minimizable", "is_resizable", "scale_factor",
        "inner_size", "outer_size", "inner_position", "outer_position", "title", "theme", "show", "hide",
        "close", "destroy", "center", "minimize", "unminimize", "set_focus", "maximize", "unmaximize",
        "toggle_maximize", "internal_toggle_maximize", "start_dragging", "set_size", "set_position",
        "set_ignore_cursor_events", "set_always_on_top", "set_fullscreen"};
    if (std::find(std::begin(kKnown), std::end(kKnown), command) == std::end(kKnown)) return false;

    // This shared pointer keeps the window object alive until the handler returns, even when the
    // command closes or destroys the window.
    auto w = target(app, call);
    if (!w) return true;
    auto& r = *call.responder;
    const WindowDesc& d = w->desc();
    const double scale = w->scale_factor();

    if (command == "is_visible") {
      r.resolve(w->is_visible());
    } else if (command == "is_minimized") {
      r.resolve(w->is_minimized());
    } else if (command == "is_focused") {
      r.resolve(w->is_focused());
    } else if (command == "is_fullscreen") {
      // Unlike the neighbouring state queries, this one can fail, and its error is passed on to
      // the page.
      auto f = w->is_fullscreen();
      if (f) {
        r.resolve(f.value());
      } else {
        r.reject(f.error());
      }
    } else if (command == "is_maximized") {
      r.resolve(w->is_maximized());
    } else if (command == "is_closable") {
      // This and the similar ability queries are answered from the window's description, not from
      // a live state query.
      r.resolve(d.closable);
    } else if (command == "is_decorated") {
      r.resolve(d.decorations);
    } else if (command == "is_enabled") {
      r.resolve(true);
    } else if (command == "is_maximizable") {
      r.resolve(d.maximizable);
    } else if (command == "is_minimizable") {
      r.resolve(d.minimizable);
    } else if (command == "is_resizable") {
      r.resolve(d.resizable);
    } else if (command == "scale_factor") {
      r.resolve(scale);
    } else if (command == "inner_size") {
      r.resolve(physical_size(w->inner_size(), scale));
    } else if (command == "outer_size") {
      r.resolve(physical_size(w->outer_size(), scale));
    } else if (command == "inner_position") {
      r.resolve(physical_position(w->inner_position(), scale));
    } else if (command == "outer_position") {
      r.resolve(physical_position(w->outer_position(), scale));
    } else if (command == "title") {
      r.resolve(w->title());
    } else if (command == "theme") {
      // The appearance is that of the whole application, so each window gets the same answer.
      r.resolve(std::string(appearance_name(current_appearance(app))));
    } else if (command == "set_size" || command == "set_position") {
      const bool size = command == "set_size";
      auto v = logical_pair(detail::value_arg(call, "value"), size ? "width" : "x", size ? "height" : "y", scale);
      // Both parts of a size must be above zero. A position may be zero or negative, as for a
      // monitor placed to the left of the main one.
      if (!v || (size && (v->first <= 0 || v->second <= 0))) {
        r.reject(size ? "argument value must be a size {width, height}"
                      : "argument value must be a position {x, y}");
        return true;
      }
      if (size) {
        w->set_size({v->first, v->second});
      } else {
        w->set_position({v->first, v->second});
      }
      r.resolve(Json());
    } else if (command == "set_ignore_cursor_events" || command == "set_always_on_top" ||
               command == "set_fullscreen") {
      bool on = false;
      // On a bad value the call has already been rejected, so the window is left as it was.
      if (!bool_value(call, &on)) return true;
      if (command == "set_ignore_cursor_events") {
        w->set_ignore_cursor_events(on);
      } else if (command == "set_always_on_top") {
        w->set_always_on_top(on);
      } else {
        w->set_fullscreen(on);
      }
      r.resolve(Json());
    } else if (command == "maximize") {
      lenient(call, w->maximize(), command);
    } else if (command == "unmaximize") {
      lenient(call, w->unmaximize(), command);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      // The direction comes from the state at the time of the call, and a failure of either action
      // is treated leniently.
      lenient(call, w->is_maximized() ? w->unmaximize() : w->maximize(), command);
    } else if (command == "start_dragging") {
      lenient(call, w->start_dragging(), command);
    } else if (command == "hide") {
      // Answered once the window is off the screen, so a page that hides its
      // window before a screen capture never shows in the picture.
      w->hide_then([responder = call.responder] { responder->resolve(Json()); });
    } else {
      // Plain actions; answered before they run, since closing may end the window.
      r.resolve(Json());
      // Seven commands reach this point, since the list above and the earlier branches have dealt
      // with the rest. The page already has its answer, so nothing that happens from here on can
      // be reported to it.
      if (command == "show") {
        w->show();
      } else if (command == "close") {
        w->close();
      } else if (command == "destroy") {
        w->destroy();
      } else if (command == "center") {
        w->center();
      } else if (command == "minimize") {
        w->minimize();
      } else if (command == "unminimize") {
        w->unminimize();
      } else if (command == "set_focus") {
        w->set_focus();
      }
    }
    return true;
  }
};

// One web view fills each window and carries the window's label.
class WebviewPlugin : public Plugin {
 public:
  std::string name() const override { return "webview"; }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command == "get_all_webviews") {
      Json out = Json::array();
      // A view shares its window's label, so this list matches the one get_all_windows gives.
      for (auto& w : app.windows()) out.push_back(w->label());
      call.responder->resolve(out);
      return true;
    }
    if (command != "webview_position" && command != "webview_size" && command != "set_webview_position" &&
        command != "set_webview_size")
      return false;
    // Even the setters that change nothing need an existing window; an unknown label is rejected.
    auto w = target(app, call);
    if (!w) return true;
    if (command == "webview_position") {
      // The position is relative to the window, not to the desktop, so it is the origin at any
      // scale.
      call.responder->resolve(Json{{"x", 0}, {"y", 0}});
    } else if (command == "webview_size") {
      // The view covers the window's content area, hence the inner size, converted to pixels as
      // for inner_size.
      call.responder->resolve(physical_size(w->inner_size(), w->scale_factor()));
    } else {
      // The view always fills its window: moving or sizing it apart is accepted
      // and changes nothing.
      call.responder->resolve(Json());
    }
    return true;
  }
};

}  // namespace

// The plugin classes are local to this source, so other code obtains them through these two
// functions, and the caller owns the result.
std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace fw
