// The shape of an application's fixed configuration, as the shell reads it.
#pragma once

#include <span>
#include <string_view>

namespace appshell {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // also names the web view's data folder
  std::string_view description;
};

struct WindowConfig {
  std::string_view label;
  bool create_at_startup;
  std::string_view url;  // first document, relative to the embedded origin
  std::string_view title;
  double x, y;           // logical units from the primary monitor's top-left
  double width, height;  // logical units
  bool centered;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool fullscreen;
  bool maximized;
  bool focused;
  bool focusable;
  bool transparent;
  bool visible;
  bool decorations;
  bool always_on_top;
  bool always_on_bottom;
  bool visible_on_all_workspaces;
  bool content_protected;
  bool skip_taskbar;
  bool shadow;
  bool accept_first_mouse;
};

struct WebViewConfig {
  bool transparent_background;
  bool private_mode;
  bool keyboard_zoom;
  bool file_drop;
  bool developer_tools;
  bool script;
  bool context_menu;
};

struct SecurityConfig {
  std::string_view content_security_policy;  // empty: none added
  bool freeze_prototype;
  bool isolation;
  bool local_file_protocol;
};

// The shell operations that the page in one window may call.
struct Grant {
  std::string_view window_label;
  std::span<const std::string_view> operations;
};

struct AppConfig {
  Identity identity;
  WindowConfig window;
  WebViewConfig web_view;
  SecurityConfig security;
  Grant grant;
  std::span<const std::string_view> icons;
};

}  // namespace appshell
