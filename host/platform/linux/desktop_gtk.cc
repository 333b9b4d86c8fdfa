// The desktop user interface on Linux: GtkApplication for the single
// instance, a GTK window with a WebKitGTK view, and an Ayatana AppIndicator
// tray item (which falls back to a classic tray icon where no
// StatusNotifier host runs).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "base/log.h"
#include "host/platform/desktop.h"

namespace vantor::host {
namespace {

// A simple drive-and-cloud mark, drawn here so the program needs no file
// beside it.
constexpr const char* kIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<rect x="4" y="4" width="56" height="56" rx="14" fill="#2a6df4"/>)"
    R"(<path d="M20 42h25a9 9 0 0 0 0-18 13 13 0 0 0-25 3 7.5 7.5 0 0 0 0 15z" fill="#fff"/></svg>)";

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(DesktopConfig config) : m_config(std::move(config)) {
    m_app = gtk_application_new(m_config.appId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(m_app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<GtkDesktop*>(self)->onActivate();
                     }),
                     this);
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &m_systemDark, nullptr);
  }

  ~GtkDesktop() override {
    if (m_indicator) g_object_unref(m_indicator);
    g_object_unref(m_app);
  }

  bool claimSingleInstance() override {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_app), nullptr, &error)) {
      // No session bus: there is nothing to hand over to, so this instance runs.
      logWarn("host", std::string("single-instance check unavailable: ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
      return true;
    }
    if (g_application_get_is_remote(G_APPLICATION(m_app))) {
      g_application_activate(G_APPLICATION(m_app));  // the running one shows its window
      // The activation is only queued on the bus connection; this process
      // ends right after, so send it before returning or a busy machine
      // drops it and the running program never shows its window.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_app)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return false;
    }
    return true;
  }

  int run(const std::string& url) override {
    m_url = url;
    char name[] = "vantor";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(m_app), 1, argv);
    m_ended = true;
    return status;
  }

  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void showMainWindow() override {
    if (!m_window) return;
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_widget_show(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
  }

  void quit() override {
    post([this] { g_application_quit(G_APPLICATION(m_app)); });
  }

  std::optional<fs::path> pickFolder(const std::string& title) override {
    auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto future = answer->get_future();
    post([this, title, answer] {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(title.c_str(), m_window ? GTK_WINDOW(m_window) : nullptr,
                                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      std::optional<fs::path> chosen;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
          chosen = fs::path(path);
          g_free(path);
        }
      }
      g_object_unref(chooser);
      answer->set_value(chosen);
    });
    // Once the UI has stopped, a chooser that never opened never answers: a
    // worker waiting for it must not keep the program from ending.
    while (future.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout)
      if (m_ended) return std::nullopt;
    return future.get();
  }

  void setTheme(WindowTheme theme) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean dark = theme == WindowTheme::Dark || (theme == WindowTheme::System && m_systemDark);
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }

 private:
  void onActivate() {
    if (m_window) {
      showMainWindow();  // another start of the program handed over to us
      return;
    }
    writeIcon();
    createWindow();
    createTray();
    if (!m_config.minimized) showMainWindow();
  }

  void createWindow() {
    std::error_code ec;
    fs::create_directories(m_config.webData, ec);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", m_config.webData.c_str(),
                                        "base-cache-directory", m_config.webCache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    keepPaceWhenHidden(settings);

    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);

    m_window = gtk_application_window_new(m_app);
    gtk_window_set_title(GTK_WINDOW(m_window), m_config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_config.width, m_config.height);
    GdkGeometry hints{};
    hints.min_width = m_config.minWidth;
    hints.min_height = m_config.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(m_window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(m_window), TRUE);
    if (!m_iconPath.empty()) gtk_window_set_icon_from_file(GTK_WINDOW(m_window), m_iconPath.c_str(), nullptr);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(onDelete), this);
    gtk_container_add(GTK_CONTAINER(m_window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), m_url.c_str());
  }

  // Background work of the page (transfers, folder sync, analysis) keeps
  // its pace while the window sits hidden in the tray: the web view must not
  // slow the page's timers down when it cannot be seen.
  static void keepPaceWhenHidden(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      std::string id = webkit_feature_get_identifier(feature);
      if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
          id == "DOMTimersThrottling")
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  void writeIcon() {
    std::error_code ec;
    fs::create_directories(m_config.iconDir, ec);
    fs::path icon = m_config.iconDir / "vantor.svg";
    std::ofstream(icon, std::ios::binary | std::ios::trunc) << kIconSvg;
    if (fs::exists(icon, ec)) m_iconPath = icon.string();
  }

  void createTray() {
    m_indicator = app_indicator_new_with_path("vantor", "vantor", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                              m_config.iconDir.c_str());
    app_indicator_set_title(m_indicator, m_config.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = gtk_menu_item_new_with_label(m_config.openText.c_str());
    GtkWidget* quitItem = gtk_menu_item_new_with_label(m_config.quitText.c_str());
    g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       static_cast<GtkDesktop*>(self)->showMainWindow();
                     }),
                     this);
    g_signal_connect(quitItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       g_application_quit(G_APPLICATION(static_cast<GtkDesktop*>(self)->m_app));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quitItem);
    gtk_widget_show_all(menu);
    app_indicator_set_menu(m_indicator, GTK_MENU(menu));
    // The activation that tray hosts send for a plain click on the item.
    app_indicator_set_secondary_activate_target(m_indicator, open);
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  }

  static gboolean onDelete(GtkWidget* window, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkDesktop*>(self);
    if (me->m_config.keepInTray && me->m_config.keepInTray()) {
      gtk_widget_hide(window);
      return TRUE;
    }
    return FALSE;  // the window closes; with it gone the program ends
  }

  // External links: a primary click (no Meta or Alt) on a link that opens a
  // new window, or on any link with Ctrl or Shift held, leaves the program
  // for the system's handler instead of navigating the view.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* me = static_cast<GtkDesktop*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    LinkClick click;
    click.uri = request ? webkit_uri_request_get_uri(request) : "";
    click.newWindow = newWindow;
    click.button = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                       ? webkit_navigation_action_get_mouse_button(action)
                       : 0;
    click.ctrl = modifiers & GDK_CONTROL_MASK;
    click.shift = modifiers & GDK_SHIFT_MASK;
    click.alt = modifiers & GDK_MOD1_MASK;
    click.meta = modifiers & (GDK_META_MASK | GDK_SUPER_MASK);
    if (opensOutside(click)) {
      webkit_policy_decision_ignore(decision);
      if (me->m_config.openExternal) me->m_config.openExternal(click.uri);
      return TRUE;
    }
    if (newWindow) {
      // The program has one window: other requests for a new one go nowhere.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* me = static_cast<GtkDesktop*>(self);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(me->m_window), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), me->m_config.title.c_str());
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    return TRUE;
  }

  DesktopConfig m_config;
  GtkApplication* m_app = nullptr;
  GtkWidget* m_window = nullptr;
  AppIndicator* m_indicator = nullptr;
  std::string m_url;
  std::string m_iconPath;
  gboolean m_systemDark = FALSE;
  std::atomic<bool> m_ended{false};
};

}  // namespace

Result<std::unique_ptr<Desktop>> Desktop::create(DesktopConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return Error("{0}", {"não foi possível abrir a tela (DISPLAY)"});
  return std::unique_ptr<Desktop>(std::make_unique<GtkDesktop>(std::move(config)));
}

}  // namespace vantor::host
