// Core module "window": the queries of the default set, dragging and maximising. The window is
// the one named by the `label` argument, else the calling one. Sizes and positions are physical
// pixels: {width, height} and {x, y}; a monitor is {name (or null), size, position,
// scaleFactor}, or null where there is none.
//   inner_size, outer_size (with the frame)       -> {width, height}
//   inner_position, outer_position (of the frame) -> {x, y} on the screen
//   scale_factor -> number; title -> string; theme -> "light" or "dark"
//   is_maximized, is_minimized, is_fullscreen, is_focused, is_decorated, is_resizable,
//   is_maximizable (= resizable), is_minimizable (always), is_closable, is_visible, is_enabled,
//   is_always_on_top                              -> boolean
//   get_all_windows -> [label]; cursor_position -> {x, y}
//   current_monitor, primary_monitor, monitor_from_point {x, y} -> monitor or null
//   available_monitors -> [monitor]
//   start_dragging, internal_toggle_maximize      -> null
// start_dragging moves the window from the last press on its web view while that press's
// button is still held, and does nothing otherwise. Its page script turns presses on the
// page's drag regions into these two commands.
#pragma once

#include "framework/app.hpp"

namespace fw::gtk {

class WindowModule final : public Extension {
public:
    std::string_view name() const override { return "window"; }
    std::vector<std::string_view> page_scripts() const override;
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::gtk
