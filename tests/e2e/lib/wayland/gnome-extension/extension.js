// On the tests' private GNOME desk only: org.gnome.Shell.Eval answers the
// desk's own scripts (they place test windows and ask where windows are).
/* exported init */
class Extension {
  enable() { global.context.unsafe_mode = true; }
  disable() { global.context.unsafe_mode = false; }
}

function init() {
  return new Extension();
}
