// The desktop user interface on Windows: a Win32 main window holding the
// web view (WebView2, or the default browser when the system lacks it), the
// notification-area icon, and the single-instance rule.
#include <windows.h>
#include <dwmapi.h>
#include <shobjidl.h>

#include <deque>
#include <future>
#include <mutex>

#include "base/log.h"
#include "host/platform/desktop.h"
#include "host/platform/windows/page_start.h"
#include "host/platform/windows/single_instance.h"
#include "host/platform/windows/tray_icon.h"
#include "host/platform/windows/web_view.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {
namespace {

using windows::PageHome;
using windows::toWide;

constexpr const wchar_t* kWindowClass = L"com.dravik.vantor.main";
// Posted to the window to wake the UI thread so it drains m_tasks; the message carries no data.
constexpr UINT kTaskMessage = WM_APP + 3;
// PostQuitMessage only ends the calling thread's loop, so quit() from any thread posts this
// message and the UI thread calls PostQuitMessage itself.
constexpr UINT kQuitMessage = WM_APP + 4;
// The web view's browser: no mini menus or SmartScreen, and no slowing down
// of timers or rendering while the window is hidden or covered, so work the
// page does in the background keeps its pace in the tray.
constexpr const char* kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

// Must be created, run and destroyed on one thread. run() builds the window, the tray and the
// page, then loops until WM_QUIT. Other threads reach the UI only through post(): tasks queue in
// m_tasks under m_mutex, and runTasks drains them on the UI thread.
class Win32Desktop final : public Desktop {
 public:
  explicit Win32Desktop(DesktopConfig config) : m_config(std::move(config)) {
    std::wstring id = toWide(m_config.appId);
    m_instance = std::make_unique<windows::SingleInstance>(id, [this] { showMainWindow(); });
    m_shell = makeShell();
    // Tasks may be posted before run(): a message-only window takes them.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);
  }

  // The tray and the view were built around m_window, so they are released before the window they
  // use is destroyed.
  ~Win32Desktop() override {
    m_tray.reset();
    m_view.reset();
    if (m_window) ::DestroyWindow(m_window);
  }

  bool claimSingleInstance() override { return m_instance->claim(); }

  // Order matters: the window must exist before the tray and the web view, which attach to its
  // handle, and before tasks can be signalled to it.
  int run(const std::string& url) override {
    m_url = url;
    m_uiThread = ::GetCurrentThreadId();
    createWindow();
    m_tray = std::make_unique<windows::TrayIcon>(
        m_window, ::LoadIconW(nullptr, IDI_APPLICATION), m_config.title, m_config.openText, m_config.quitText,
        windows::TrayIcon::Actions{[this] { showMainWindow(); }, [this] { ::PostQuitMessage(0); }});
    if (!m_tray->shown()) logWarn("host", "no notification area: the tray icon is missing");
    m_home = windows::startPage(
        url, [this] { return createView(); }, *m_shell,
        [this](const std::string& text) { m_tray->notify(m_config.title, text); });
    // Nothing is shown when started minimized or when the page went to the browser; the tray's
    // open action can show it later.
    if (!m_config.minimized && m_home == PageHome::Window) showMainWindow();
    {
      // From here on, post() also sends kTaskMessage; tasks queued earlier got no message and are
      // drained just below.
      std::lock_guard lock(m_mutex);
      m_running = true;
    }
    runTasks();  // those posted before the loop existed
    MSG msg;
    int status = 0;
    while (true) {
      // GetMessageW gives 0 for WM_QUIT, whose wParam holds the code passed to PostQuitMessage,
      // and -1 on error, which ends the loop with status 0.
      BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        status = static_cast<int>(msg.wParam);
        break;
      }
      if (got < 0) break;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // Read by pickFolder callers on other threads, so they stop waiting for a chooser that the
    // loop will never run.
    m_ended = true;
    return status;
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // m_running and m_window are read under the same lock that run() uses, so a task is either
    // signalled here or drained by run()'s own runTasks call.
    if (m_running && m_window) ::PostMessageW(m_window, kTaskMessage, 0, 0);
  }

  void showMainWindow() override {
    // After a fallback, the page lives in the browser and is opened again at its root instead of
    // showing the hidden window.
    if (m_home == PageHome::Browser) {
      // The interface lives in the browser, which holds its session.
      (void)m_shell->openUri(windows::pageRoot(m_url));
      return;
    }
    if (!m_window) return;
    if (::IsIconic(m_window)) ::ShowWindow(m_window, SW_RESTORE);
    ::ShowWindow(m_window, SW_SHOW);
    ::SetForegroundWindow(m_window);
    if (m_view) m_view->focus();
  }

  void quit() override {
    if (m_window) ::PostMessageW(m_window, kQuitMessage, 0, 0);
  }

  std::optional<fs::path> pickFolder(const std::string& title) override {
    // The promise is shared with the posted task, so it stays alive even if this caller has
    // already returned.
    auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto future = answer->get_future();
    post([this, title, answer] { answer->set_value(chooseFolder(title)); });
    // Once the UI has stopped, a chooser that never opened never answers.
    while (future.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout)
      if (m_ended) return std::nullopt;
    return future.get();
  }

  void setTheme(WindowTheme theme) override {
    m_theme = theme;
    applyTheme();
  }

 private:
  void createWindow() {
    // The outer size for a client area of the configured size.
    RECT frame{0, 0, m_config.width, m_config.height};
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    int w = frame.right - frame.left, h = frame.bottom - frame.top;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centres the outer frame in the work area; for example, a 1920×1040 work area and a 1000×700
    // frame give x = 460, y = 170.
    int x = work.left + ((work.right - work.left) - w) / 2;
    int y = work.top + ((work.bottom - work.top) - h) / 2;
    // Passing this as the creation parameter lets windowProc bind the window to this object during
    // WM_NCCREATE.
    m_window = ::CreateWindowExW(0, kWindowClass, toWide(m_config.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, w, h,
                                 nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    applyTheme();
  }

  Result<void> createView() {
    windows::WebViewOptions options;
    options.dataFolder = m_config.webData;
    options.browserArguments = kBrowserArguments;
    options.url = toWide(m_url);
    // On failure the view is dropped and startPage runs again with a creator that always fails, so
    // the page moves to the browser and the window is hidden.
    options.onFailure = [this](const Error& error) {
      // The runtime gave up after starting: the browser takes over.
      logWarn("host", "web view failed: " + error.message());
      m_view.reset();
      m_home = windows::startPage(
          m_url, [] { return Result<void>(Error("{0}", {"WebView2"})); }, *m_shell,
          [this](const std::string& text) { m_tray->notify(m_config.title, text); });
      ::ShowWindow(m_window, SW_HIDE);
    };
    auto view = windows::createWebView2(m_window, options);
    if (!view) return view.error();
    m_view = std::move(view).value();
    return {};
  }

  void runTasks() {
    // Each task is taken under the lock but run without it, so a task may call post() itself;
    // tasks it adds are run in the same pass.
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }

  std::optional<fs::path> chooseFolder(const std::string& title) {
    std::optional<fs::path> chosen;
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog))))
      return chosen;
    DWORD options = 0;
    dialog->GetOptions(&options);
    // Keeps the dialog's default options and adds folder picking limited to existing file-system
    // paths; a cancelled dialog makes Show fail and leaves std::nullopt.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(toWide(title).c_str());
    if (SUCCEEDED(dialog->Show(m_window))) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) chosen = fs::path(std::wstring(path));
        ::CoTaskMemFree(path);
        item->Release();
      }
    }
    dialog->Release();
    return chosen;
  }

  // Before createWindow there is no window, so setTheme only records the theme; createWindow
  // applies it once the window exists.
  void applyTheme() {
    if (!m_window) return;
    BOOL dark = m_theme == WindowTheme::Dark;
    if (m_theme == WindowTheme::System) {
      // light starts at 1, so a missing or unreadable AppsUseLightTheme value counts as the light
      // theme.
      DWORD light = 1, size = sizeof light;
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
      dark = light == 0;
    }
    constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    ::DwmSetWindowAttribute(m_window, kImmersiveDarkMode, &dark, sizeof dark);
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // The tray sees every message first; a message it handles goes no further.
    if (m_tray && m_tray->handle(message, wparam, lparam)) return 0;
    switch (message) {
      case WM_SIZE:
        if (m_view) m_view->fit();
        return 0;
      case WM_GETMINMAXINFO: {
        // The configured minimum is a client-area size, turned into the frame size that Windows
        // tracks while the user resizes the window.
        RECT frame{0, 0, m_config.minWidth, m_config.minHeight};
        ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
        return 0;
      }
      case WM_CLOSE:
        // When keepInTray says so, closing only hides the window and the loop keeps running.
        if (m_config.keepInTray && m_config.keepInTray()) {
          ::ShowWindow(m_window, SW_HIDE);
          return 0;
        }
        ::PostQuitMessage(0);  // the last window goes: the program ends
        return 0;
      case kTaskMessage:
        runTasks();
        return 0;
      case kQuitMessage:
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(m_window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the pointer passed to CreateWindowExW; storing it and m_window here lets
    // handle() work while creation is still in progress. Messages that arrive before it find no
    // pointer and get the default handling.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      static_cast<Win32Desktop*>(create->lpCreateParams)->m_window = window;
    }
    auto* self = reinterpret_cast<Win32Desktop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
  }

  DesktopConfig m_config;
  std::unique_ptr<windows::SingleInstance> m_instance;
  std::unique_ptr<Shell> m_shell;
  std::unique_ptr<windows::TrayIcon> m_tray;
  std::unique_ptr<windows::WebView> m_view;
  HWND m_window = nullptr;
  DWORD m_uiThread = 0;
  std::string m_url;
  // Set by startPage; the web view's onFailure can later switch it to the browser.
  PageHome m_home = PageHome::Window;
  WindowTheme m_theme = WindowTheme::System;
  std::mutex m_mutex;  // guards m_tasks and m_running
  std::deque<std::function<void()>> m_tasks;
  bool m_running = false;
  // Atomic because pickFolder reads it from threads other than the UI thread.
  std::atomic<bool> m_ended{false};
};

}  // namespace

Result<std::unique_ptr<Desktop>> Desktop::create(DesktopConfig config) {
  // The shell's dialogs and the web view need a single-threaded apartment
  // on the UI thread.
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM is already set up on this thread, passes FAILED; RPC_E_CHANGED_MODE,
  // meaning the thread already joined COM in another mode, also lets creation go on.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return windows::systemError(HRESULT_CODE(hr));
  return std::unique_ptr<Desktop>(std::make_unique<Win32Desktop>(std::move(config)));
}

}  // namespace vantor::host
