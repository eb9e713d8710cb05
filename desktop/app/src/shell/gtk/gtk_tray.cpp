// The tray through libayatana-appindicator3: the indicator reads its image from a file, so each
// image is written as a PNG under a fresh name into a folder made for this run inside the
// runtime folder, which only this user may open. The menu is a GTK menu. The indicator reports
// no clicks and shows no tooltip.
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <utility>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/png_file.h"

namespace mendly::app::shell::gtk {

struct TrayRecord {
  std::string id;
  TrayMenuHandler on_menu;
  AppIndicator* indicator = nullptr;
  // Held by a reference of ours besides the indicator's: the indicator, once its session-bus
  // menu server is up, destroys the menu it shows when it goes or is given another, and the menu
  // must outlive both that and our own destroy.
  GtkWidget* menu = nullptr;
  std::vector<std::filesystem::path> images;  // the one shown last, and the one before it
};

namespace {

// The run's tray folder: "tray-XXXXXX" made by mkdtemp (0700) in the runtime folder.
[[nodiscard]] base::Result<std::filesystem::path> tray_folder(Impl& impl) {
  if (impl.tray_dir) return *impl.tray_dir;
  if (!impl.options.runtime_dir) {
    return std::unexpected(
        error("invalid_icon", "this shell was given no runtime folder for its tray images"));
  }
  std::string pattern = (*impl.options.runtime_dir / "tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(error("invalid_icon", fmt::format("the tray's folder could not be made in {}",
                                                             impl.options.runtime_dir->string())));
  }
  impl.tray_dir = std::filesystem::path(pattern);
  return *impl.tray_dir;
}

struct ItemBinding {
  std::weak_ptr<Impl> impl;
  std::string tray_id;
  std::string item_id;
  bool quits = false;
};

void on_item(GtkMenuItem*, gpointer data) {
  const auto* binding = static_cast<const ItemBinding*>(data);
  const auto impl = binding->impl.lock();
  if (!impl) return;
  TrayMenuHandler handler;
  {
    std::lock_guard lock(impl->mutex);
    if (const auto it = impl->trays.find(binding->tray_id); it != impl->trays.end())
      handler = it->second->on_menu;
  }
  const std::string item_id = binding->item_id;  // the menu may be replaced by the handler
  const bool quits = binding->quits;
  if (handler) handler(*impl->owner, item_id);
  if (quits) impl->owner->quit(0);
}

GtkWidget* build_menu(Impl& impl, const std::string& tray_id, const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& entry : menu.entries) {
    GtkWidget* item = nullptr;
    ItemBinding* binding = nullptr;
    if (const auto* plain = std::get_if<MenuItem>(&entry)) {
      // The accelerator is display text only; the shortcut itself is registered elsewhere.
      const std::string text = plain->accelerator ? plain->text + "\t" + *plain->accelerator : plain->text;
      item = gtk_menu_item_new_with_label(text.c_str());
      gtk_widget_set_sensitive(item, plain->enabled == Enabled::yes ? TRUE : FALSE);
      binding = new ItemBinding{impl.weak_from_this(), tray_id, plain->id, false};
    } else if (const auto* quit = std::get_if<QuitMenuItem>(&entry)) {
      item = gtk_menu_item_new_with_label(quit->text.c_str());
      binding = new ItemBinding{impl.weak_from_this(), tray_id, std::string(kQuitMenuItemId), true};
    } else {
      item = gtk_separator_menu_item_new();
    }
    if (binding != nullptr) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item), binding,
          [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
  }
  gtk_widget_show_all(widget);
  g_object_ref_sink(widget);
  return widget;
}

// Ends a menu build_menu made, after the indicator has let go of it.
void drop_menu(GtkWidget* menu) {
  if (menu == nullptr) return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

// Loop thread: writes the image and shows it; the image before the last one is removed, the
// last one stays until the indicator's host has surely read the new one.
[[nodiscard]] base::Result<void> show_image(Impl& impl, TrayRecord& tray, const RgbaImage& icon) {
  MENDLY_TRY(const auto folder, tray_folder(impl));
  const auto path = folder / fmt::format("icon-{}.png", ++impl.tray_images);
  MENDLY_TRY_VOID(write_png_file(path, icon));
  // The image by its whole path, which the indicator and its hosts take as a file to read. No
  // icon theme path: libayatana-appindicator 0.5.90 reads past the end of GTK's search-path list
  // when it adds one (GTK's list is not NULL-terminated), which AddressSanitizer catches.
  app_indicator_set_icon_full(tray.indicator, path.c_str(),
                              impl.options.config.identity.product_name.c_str());
  tray.images.push_back(path);
  while (tray.images.size() > 2) {
    std::error_code ignored;
    std::filesystem::remove(tray.images.front(), ignored);
    tray.images.erase(tray.images.begin());
  }
  return {};
}

class GtkTray final : public TrayIcon {
 public:
  GtkTray(std::weak_ptr<Impl> impl, std::string id) : impl_(std::move(impl)), id_(std::move(id)) {}

  [[nodiscard]] const std::string& id() const noexcept override { return id_; }

  base::Result<void> set_menu(Menu menu) override {
    MENDLY_TRY_VOID(check_menu(menu));
    return change([&menu](Impl& impl, TrayRecord& tray) -> base::Result<void> {
      GtkWidget* built = build_menu(impl, tray.id, menu);
      app_indicator_set_menu(tray.indicator, GTK_MENU(built));
      drop_menu(std::exchange(tray.menu, built));
      return {};
    });
  }

  base::Result<void> set_icon(RgbaImage icon) override {
    MENDLY_TRY_VOID(check_icon(icon));
    return change([&icon](Impl& impl, TrayRecord& tray) { return show_image(impl, tray, icon); });
  }

 private:
  template <typename F>
  base::Result<void> change(F&& apply) {
    const auto impl = impl_.lock();
    if (!impl) return std::unexpected(gone());
    return impl->on_loop<base::Result<void>>([this, &impl, &apply]() -> base::Result<void> {
      std::shared_ptr<TrayRecord> tray;
      {
        std::lock_guard lock(impl->mutex);
        const auto it = impl->trays.find(id_);
        if (it == impl->trays.end()) return std::unexpected(gone());
        tray = it->second;
      }
      return apply(*impl, *tray);
    });
  }

  [[nodiscard]] base::Error gone() const {
    return error("no_such_tray", fmt::format("the tray icon \"{}\" is gone", id_));
  }

  std::weak_ptr<Impl> impl_;
  std::string id_;
};

}  // namespace

base::Result<std::shared_ptr<TrayIcon>> create_tray(Impl& impl, TrayIconSpec spec) {
  MENDLY_TRY_VOID(check_icon(spec.icon));
  MENDLY_TRY_VOID(check_menu(spec.menu));
  return impl.on_loop<base::Result<std::shared_ptr<TrayIcon>>>(
      [&impl, &spec]() -> base::Result<std::shared_ptr<TrayIcon>> {
        {
          std::lock_guard lock(impl.mutex);
          if (impl.trays.contains(spec.id)) {
            return std::unexpected(
                error("tray_exists", fmt::format("a tray icon \"{}\" exists already", spec.id)));
          }
        }
        auto tray = std::make_shared<TrayRecord>();
        tray->id = spec.id;
        tray->on_menu = std::move(spec.on_menu);
        const std::string indicator_id =
            fmt::format("{}-{}", impl.options.config.identity.identifier, spec.id);
        tray->indicator =
            app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
        if (auto shown = show_image(impl, *tray, spec.icon); !shown) {
          g_object_unref(tray->indicator);
          return std::unexpected(shown.error());
        }
        tray->menu = build_menu(impl, tray->id, spec.menu);
        app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
        app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
        {
          std::lock_guard lock(impl.mutex);
          impl.trays.emplace(tray->id, tray);
        }
        return std::make_shared<GtkTray>(impl.weak_from_this(), tray->id);
      });
}

std::shared_ptr<TrayIcon> find_tray(Impl& impl, std::string_view id) {
  std::lock_guard lock(impl.mutex);
  if (!impl.trays.contains(id)) return nullptr;
  return std::make_shared<GtkTray>(impl.weak_from_this(), std::string(id));
}

void Impl::destroy_trays() {
  std::map<std::string, std::shared_ptr<TrayRecord>, std::less<>> gone;
  {
    std::lock_guard lock(mutex);
    gone.swap(trays);
  }
  for (auto& [id, tray] : gone) {
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray->indicator);
    drop_menu(std::exchange(tray->menu, nullptr));
  }
}

}  // namespace mendly::app::shell::gtk
