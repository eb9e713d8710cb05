#pragma once
// Toasts: Windows notifications shown in the name of an app user model id.
//
// What callers rely on:
// - setting() is the notification setting Windows keeps for the app id: enabled, or switched
//   off for the app, for the user, by group policy or by the app's manifest; an error when it
//   cannot be read.
// - show() loads `document.xml` as a toast's XML, sets the inner text of the elements named
//   "text", in document order, to `document.texts` (as character data: markup characters show
//   as written; extra elements stay empty, extra texts are an error), and hands the toast to
//   Windows. The answer keeps the toast object and its click handler alive: a click is reported
//   only while it is held. `on_click` may be called on any thread, at any time while the token
//   lives, and must only queue work.
// - Every failure carries the Windows error (an HRESULT as its 32-bit number).
//
// Win32 backend: ToastNotificationManager::CreateToastNotifierWithId (after CoIncrementMTAUsage
// on a thread without COM when activation answers CO_E_NOTINITIALIZED), ToastNotifier::Setting,
// XmlDocument::LoadXml, GetElementsByTagName("text"), IXmlNodeList::Item, put_InnerText,
// ToastNotificationFactory::CreateToastNotification, add_Activated with an agile handler
// (IUnknown, IAgileObject, IMarshal through the free-threaded marshaler,
// ITypedEventHandler<ToastNotification*, IInspectable*>), ToastNotifier::Show.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

enum class NotificationSetting {
  enabled,
  disabled_for_application,
  disabled_for_user,
  disabled_by_group_policy,
  disabled_by_manifest,
};

struct ToastDocument {
  std::string xml;
  std::vector<std::string> texts;  // inner texts of the "text" elements, in order
};

// Holds a shown toast with its click handler; letting it go stops clicks from being reported.
class ShownToast {
 public:
  virtual ~ShownToast() = default;
};

using ToastClick = std::function<void()>;

class Toasts {
 public:
  virtual ~Toasts() = default;

  [[nodiscard]] virtual OsResult<NotificationSetting> setting(std::string_view app_id) = 0;
  [[nodiscard]] virtual OsResult<std::shared_ptr<ShownToast>> show(std::string_view app_id,
                                                                   const ToastDocument& document,
                                                                   ToastClick on_click) = 0;
};

}  // namespace mendly::platform
