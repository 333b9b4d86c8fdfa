// WebView2 loaded at run time. No package here ships Microsoft's WebView2.h,
// so the few interfaces used are declared below as the documentation of the
// WebView2 Win32 API defines them (COM, stdcall, methods in declaration
// order); only the methods this file calls are typed, the others keep their
// slot as an untyped pointer.
#include <windows.h>

#include <atomic>

#include "host/platform/windows/wide.h"
#include "host/platform/windows/web_view.h"

namespace vantor::host::windows {
namespace {

// The forward declarations let each vtable name its own object as the first parameter, and let
// CreateEnvironment and the environment's vtable name the handler types before they are defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct EnvironmentCompleted;
struct ControllerCompleted;

// Calls go by slot position, so the entries must follow the interface's declaration order up to
// the last one used; an extra or missing entry would call a different method. Unused slots are
// void* only to hold their place.
struct ICoreWebView2Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2*);
  void* get_Settings;
  void* get_Source;
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR);
};
// The object as C code sees COM: a vtable pointer first, and the object itself passed as the first
// argument of every call.
struct ICoreWebView2 {
  const ICoreWebView2Vtbl* lpVtbl;
};

// Same positional rule; put_Bounds takes the RECT by value, and Close sits far down the table.
struct ICoreWebView2ControllerVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Controller*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Controller*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Controller*);
  void* get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL);
  void* get_Bounds;
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT);
  void* get_ZoomFactor;
  void* put_ZoomFactor;
  void* add_ZoomFactorChanged;
  void* remove_ZoomFactorChanged;
  void* SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, int);
  void* add_MoveFocusRequested;
  void* remove_MoveFocusRequested;
  void* add_GotFocus;
  void* remove_GotFocus;
  void* add_LostFocus;
  void* remove_LostFocus;
  void* add_AcceleratorKeyPressed;
  void* remove_AcceleratorKeyPressed;
  void* get_ParentWindow;
  void* put_ParentWindow;
  void* NotifyParentWindowPositionChanged;
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2**);
};
struct ICoreWebView2Controller {
  const ICoreWebView2ControllerVtbl* lpVtbl;
};

// Only CreateCoreWebView2Controller is needed, and it is the first slot after IUnknown.
struct ICoreWebView2EnvironmentVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Environment*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Environment*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Environment*);
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(ICoreWebView2Environment*, HWND, ControllerCompleted*);
};
struct ICoreWebView2Environment {
  const ICoreWebView2EnvironmentVtbl* lpVtbl;
};

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler and
// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler: IUnknown plus
// Invoke(HRESULT, result).
constexpr GUID kEnvironmentCompletedId = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr GUID kControllerCompletedId = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// queryInterface answers only to the handler's own id or to this IUnknown id.
constexpr GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR dataFolder, void* options,
                                                    EnvironmentCompleted* handler);

// Declared ahead so that the handler structs can hold an owner pointer.
class WebView2;

// A completion handler: a COM object whose Invoke forwards to `T::on(...)`.
template <typename Self, typename Result>
struct Handler {
  // The table is IUnknown plus Invoke; Self is the handler struct, so every slot receives it
  // directly.
  struct Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(Self*);
    ULONG(STDMETHODCALLTYPE* Release)(Self*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(Self*, HRESULT, Result*);
  };
};

// The vtable pointer must be the first member so the struct can be handed over as a COM object.
// refs starts at 1 for the reference WebView2 keeps; owner is cleared by ~WebView2 so that a later
// Invoke does nothing.
struct EnvironmentCompleted {
  const Handler<EnvironmentCompleted, ICoreWebView2Environment>::Vtbl* lpVtbl;
  // Atomic, so the count stays correct whichever thread calls AddRef or Release.
  std::atomic<ULONG> refs{1};
  WebView2* owner;
};
struct ControllerCompleted {
  const Handler<ControllerCompleted, ICoreWebView2Controller>::Vtbl* lpVtbl;
  std::atomic<ULONG> refs{1};
  WebView2* owner;
};

// Hands out the object for its own id or IUnknown and adds the reference that COM expects for the
// returned pointer; for any other id it nulls *out and fails.
template <typename T>
HRESULT STDMETHODCALLTYPE queryInterface(T* self, REFIID id, void** out, const GUID& own) {
  if (IsEqualGUID(id, own) || IsEqualGUID(id, kUnknownId)) {
    ++self->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <typename T>
ULONG STDMETHODCALLTYPE addRef(T* self) {
  return ++self->refs;
}
template <typename T>
ULONG STDMETHODCALLTYPE release(T* self) {
  // Whichever side releases last deletes the handler.
  ULONG left = --self->refs;
  if (left == 0) delete self;
  return left;
}

// Creation runs in steps: start() asks for an environment, environmentReady() asks for a
// controller, and controllerReady() keeps the controller and its view, sizes and shows it, then
// navigates. Until that last step, fit() and focus() do nothing.
class WebView2 final : public WebView {
 public:
  WebView2(HWND parent, WebViewOptions options) : m_parent(parent), m_options(std::move(options)) {}
  ~WebView2() override {
    // Set first, so a callback reached during the releases below returns without calling
    // onFailure.
    m_closed = true;
    // A completion that arrives after this point finds no owner.
    if (m_environmentHandler) {
      // Detached before Release, so a handler that is still referenced elsewhere cannot reach this
      // freed object.
      m_environmentHandler->owner = nullptr;
      m_environmentHandler->lpVtbl->Release(m_environmentHandler);
    }
    if (m_controllerHandler) {
      m_controllerHandler->owner = nullptr;
      m_controllerHandler->lpVtbl->Release(m_controllerHandler);
    }
    if (m_controller) {
      // Close comes before the controller's reference is given up.
      m_controller->lpVtbl->Close(m_controller);
      m_controller->lpVtbl->Release(m_controller);
    }
    if (m_view) m_view->lpVtbl->Release(m_view);
  }

  Result<void> start(CreateEnvironment create);

  // GetClientRect gives client coordinates from 0,0, so the view covers the parent's whole client
  // area; call this again after the parent resizes.
  void fit() override {
    if (!m_controller) return;
    RECT bounds;
    ::GetClientRect(m_parent, &bounds);
    m_controller->lpVtbl->put_Bounds(m_controller, bounds);
  }
  void focus() override {
    if (m_controller) m_controller->lpVtbl->MoveFocus(m_controller, 0 /* programmatic */);
  }

  HRESULT environmentReady(HRESULT status, ICoreWebView2Environment* environment);
  HRESULT controllerReady(HRESULT status, ICoreWebView2Controller* controller);

 private:
  // Reports only while the object is alive and a callback was given; only the code part of the
  // HRESULT reaches systemError.
  void fail(HRESULT status) {
    if (!m_closed && m_options.onFailure) m_options.onFailure(systemError(HRESULT_CODE(status)));
  }

  HWND m_parent;
  WebViewOptions m_options;
  // Each of the two pointers holds one reference, which the destructor releases.
  ICoreWebView2Controller* m_controller = nullptr;
  ICoreWebView2* m_view = nullptr;
  bool m_closed = false;
  EnvironmentCompleted* m_environmentHandler = nullptr;  // kept to detach at destruction
  ControllerCompleted* m_controllerHandler = nullptr;
};

// The lambdas capture nothing, so they convert to the table's function pointers; Invoke forwards
// to the owner while it exists and otherwise returns S_OK.
const Handler<EnvironmentCompleted, ICoreWebView2Environment>::Vtbl kEnvironmentVtbl = {
    [](EnvironmentCompleted* self, REFIID id, void** out) { return queryInterface(self, id, out, kEnvironmentCompletedId); },
    addRef<EnvironmentCompleted>, release<EnvironmentCompleted>,
    [](EnvironmentCompleted* self, HRESULT status, ICoreWebView2Environment* environment) {
      return self->owner ? self->owner->environmentReady(status, environment) : S_OK;
    }};
const Handler<ControllerCompleted, ICoreWebView2Controller>::Vtbl kControllerVtbl = {
    [](ControllerCompleted* self, REFIID id, void** out) { return queryInterface(self, id, out, kControllerCompletedId); },
    addRef<ControllerCompleted>, release<ControllerCompleted>,
    [](ControllerCompleted* self, HRESULT status, ICoreWebView2Controller* controller) {
      return self->owner ? self->owner->controllerReady(status, controller) : S_OK;
    }};

Result<void> WebView2::start(CreateEnvironment create) {
  // The switches reach the view's browser through the variable WebView2
  // reads when no options object names any.
  ::SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", toWide(m_options.browserArguments).c_str());
  std::error_code ec;
  // The error code is ignored; start goes on whether or not the folder could be made.
  fs::create_directories(m_options.dataFolder, ec);
  // The 1 in refs is this object's reference, given up in the destructor.
  m_environmentHandler = new EnvironmentCompleted{&kEnvironmentVtbl, {1}, this};
  // The null browser folder and options leave the choice of runtime and settings to the loader.
  // Only an immediate failure is returned here; later ones go through onFailure.
  HRESULT hr = create(nullptr, m_options.dataFolder.c_str(), nullptr, m_environmentHandler);
  if (FAILED(hr)) return systemError(HRESULT_CODE(hr));
  return {};
}

HRESULT WebView2::environmentReady(HRESULT status, ICoreWebView2Environment* environment) {
  if (m_closed) return S_OK;
  if (FAILED(status) || !environment) {
    // A success status with a null environment still counts as a failure and is reported as
    // E_FAIL.
    fail(FAILED(status) ? status : E_FAIL);
    return S_OK;
  }
  m_controllerHandler = new ControllerCompleted{&kControllerVtbl, {1}, this};
  HRESULT hr = environment->lpVtbl->CreateCoreWebView2Controller(environment, m_parent, m_controllerHandler);
  if (FAILED(hr)) fail(hr);
  return S_OK;
}

HRESULT WebView2::controllerReady(HRESULT status, ICoreWebView2Controller* controller) {
  if (m_closed) return S_OK;
  if (FAILED(status) || !controller) {
    fail(FAILED(status) ? status : E_FAIL);
    return S_OK;
  }
  // The callback's pointer is borrowed, so a reference of its own is taken before storing it.
  controller->lpVtbl->AddRef(controller);
  m_controller = controller;
  // m_controller stays set even when this fails, so the destructor still closes and releases it.
  if (FAILED(controller->lpVtbl->get_CoreWebView2(controller, &m_view)) || !m_view) {
    fail(E_FAIL);
    return S_OK;
  }
  // The bounds are set before the view becomes visible, so it first appears at the client area's
  // size.
  fit();
  controller->lpVtbl->put_IsVisible(controller, TRUE);
  m_view->lpVtbl->Navigate(m_view, m_options.url.c_str());
  return S_OK;
}

// WebView2Loader.dll beside the program first, then wherever the system
// finds it.
HMODULE loadLoader() {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  // A result that fills the MAX_PATH buffer counts as truncated and skips the program-folder
  // attempt.
  if (n > 0 && n < exe.size()) {
    exe.resize(n);
    fs::path beside = fs::path(exe).parent_path() / L"WebView2Loader.dll";
    // With an absolute path, this flag makes the loader's own dependencies resolve from its
    // folder.
    if (HMODULE module = ::LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) return module;
  }
  // The default directories are the program's folder, System32 and added directories, not the
  // current directory.
  return ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

Result<std::unique_ptr<WebView>> createWebView2(HWND parent, const WebViewOptions& options) {
  // Loaded once, on the first call, and never freed; later calls reuse the handle, even a null
  // one.
  static HMODULE loader = loadLoader();
  if (!loader) return Error("{0}", {"WebView2Loader.dll não encontrado"});
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return lastError();
  auto view = std::make_unique<WebView2>(parent, options);
  // On an immediate failure the view is destroyed here, which releases the environment handler.
  if (auto started = view->start(create); !started) return started.error();
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace vantor::host::windows
