#include "page_menu.hpp"

namespace tessary::desktop {
namespace {

void add(WebKitContextMenu* menu, WebKitContextMenuAction action, const char* label) {
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, label));
}

// Returns TRUE (no menu) where the page has nothing to offer; WebKit keeps each item's
// sensitivity, so "粘贴" is greyed out with an empty clipboard, as in any text field.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  const bool selection = webkit_hit_test_result_context_is_selection(hit);
  webkit_context_menu_remove_all(menu);
  if (editable) {
    add(menu, WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切");
    add(menu, WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制");
    add(menu, WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴");
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    add(menu, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选");
  } else if (selection) {
    add(menu, WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制");
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void use_page_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace tessary::desktop
