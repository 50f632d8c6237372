#pragma once
// One window of the built-in configuration, as written in config/app.json.
// Plain constant data; any thread.

#include <string_view>

namespace zornes::app_config {

struct WindowSettings {
    std::string_view label;
    std::string_view url;
    std::string_view title;
    int width;
    int height;
    int minWidth;
    int minHeight;
    bool center;
    bool resizable;
    bool decorations;
    bool visible;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool focus;
    bool dragDropEnabled;
    bool shadow;
    bool fullscreen;
    bool maximized;
    bool transparent;
    bool alwaysOnTop;
    bool skipTaskbar;
};

} // namespace zornes::app_config
