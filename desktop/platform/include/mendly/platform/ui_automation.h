#pragma once
// UI Automation: what the accessibility tree of a window shows, read through a client of this
// thread (CUIAutomation, in process, on a multithreaded COM apartment).
//
// What callers rely on:
// - available() says whether the client could be created; without it every other call fails.
// - set_transaction_timeout(limit) is IUIAutomation2::put_TransactionTimeout; false when the
//   client offers no IUIAutomation2 or the call failed.
// - focused_element() is GetFocusedElement with CurrentIsPassword and CurrentProcessId: none
//   when nothing has the focus; a property that cannot be read comes back as false or 0.
// - element_tree(window) is one ElementFromHandleBuildCache of a cache request for Name (30005),
//   the Value pattern's Value (30045), HelpText (30013) and BoundingRectangle (30001), tree scope
//   subtree, the raw view condition as filter and AutomationElementMode_None: the window's whole
//   cached tree at once. A property that could not be read is absent; an element whose children
//   could not be read has none. Rectangles are physical screen pixels.
//
// Win32 backend: CoCreateInstance(CLSID_CUIAutomation, CLSCTX_INPROC_SERVER), QueryInterface
// for IUIAutomation2, put_TransactionTimeout, GetFocusedElement, get_CurrentIsPassword,
// get_CurrentProcessId, CreateCacheRequest, AddProperty, put_TreeScope, get_RawViewCondition,
// put_TreeFilter, put_AutomationElementMode, ElementFromHandleBuildCache, GetCachedPropertyValue,
// GetCachedChildren.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/os_error.h"

namespace mendly::platform {

struct ElementRect {
  double left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const ElementRect&, const ElementRect&) = default;
};

struct CachedElement {
  std::optional<std::string> name;
  std::optional<std::string> value;  // only when the Value pattern's value is a text
  std::optional<std::string> help_text;
  std::optional<ElementRect> rect;
  std::vector<CachedElement> children;
};

struct FocusedElement {
  bool is_password = false;
  std::uint32_t process_id = 0;
};

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;

  [[nodiscard]] virtual bool available() const = 0;
  [[nodiscard]] virtual bool set_transaction_timeout(std::chrono::milliseconds limit) = 0;
  [[nodiscard]] virtual OsResult<std::optional<FocusedElement>> focused_element() const = 0;
  // Shared: the cached tree is one COM object that the caller only reads.
  [[nodiscard]] virtual OsResult<std::shared_ptr<const CachedElement>> element_tree(WindowHandle window) const = 0;
};

}  // namespace mendly::platform
