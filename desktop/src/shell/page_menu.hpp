// The page's right-click menu: none of the browser's (back, reload, inspect), only the text
// actions where there is text to take, labelled in the page's language.
#pragma once

#include <webkit2/webkit2.h>

namespace tessary::desktop {

void use_page_menu(WebKitWebView* view);

}  // namespace tessary::desktop
