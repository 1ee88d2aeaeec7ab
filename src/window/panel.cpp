/*
 * Turns a built window into a floating panel and returns its handle, so a caller can adjust it
 * further, as the toast builder does.
 */
#include "window/panel.h"

namespace vr_screenshot_lib::window::panel {

ostrel_nspanel::RawNSPanel transform_webview_window_to_panel(fw::App& app, const std::shared_ptr<fw::Window>& window,
                                                             bool hide, double width, double height) {
  ostrel_nspanel::init(app);
  auto panel = ostrel_nspanel::to_panel(app, window);
  panel.set_level(kPanelLevel);
  panel.set_style_mask(kPanelStyleMask);
  panel.set_collection_behaviour(kPanelCollectionBehaviour);
  panel.set_content_size(width, height);
  // Without `hide`, visibility is left alone; nothing here shows the panel.
  if (hide) panel.order_out();
  return panel;
}

}  // namespace vr_screenshot_lib::window::panel
