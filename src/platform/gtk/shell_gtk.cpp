#include "platform/gtk/shell_gtk.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/modules.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/page_shape.h"
#include "platform/gtk/room_beside.h"
#include "platform/gtk/webview_context.h"
#include "platform/gtk/webview_host.h"

namespace dravik::platform {
namespace {

// What a thread waiting for the main loop shares with the work it posted;
// outlives the shell, since unanswered work stays posted.
struct AnswerBoard {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;  // run() has returned: nothing posted runs any more
};

int to_int(double value) { return static_cast<int>(std::lround(value)); }

Error missing_window(const std::string& label) {
  return make_error(fmt::format("window `{}` not found", label));
}

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  std::unique_ptr<WebViewHost> web;
  std::vector<WindowEventHandler> event_handlers;
  std::vector<CloseRequestHandler> close_handlers;
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
  bool asking_to_close = false;
  // The size policy, applied as one: a window that cannot be resized is held at the size last
  // asked for, whatever minimum it had while it could be.
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool resizable = true;
  bool above = false;  // kept above other windows
  // The page's zoom at the window's own size: below 1 where the screen is too small for it.
  double page_zoom = 1.0;
  // Below 1 while the window is made smaller by this much, its page zoomed out by the same,
  // to stand beside a window kept above it where its own size finds no room; `own_size` is
  // then the size it had before and regains.
  double aside_fit = 1.0;
  LogicalSize own_size;
};

// GTK gives a window that cannot be resized a minimum and maximum equal to its own minimum
// hint when there is one, else to its size request: the minimum goes while the window is fixed.
void apply_size_policy(WindowEntry& entry) {
  GtkWidget* widget = GTK_WIDGET(entry.window);
  if (entry.resizable) {
    gtk_widget_set_size_request(widget, -1, -1);
  } else {
    gtk_widget_set_size_request(widget, to_int(entry.size.width), to_int(entry.size.height));
  }
  if (entry.resizable && entry.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = to_int(entry.min_size->width);
    geometry.min_height = to_int(entry.min_size->height);
    gtk_window_set_geometry_hints(entry.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    gtk_window_set_geometry_hints(entry.window, nullptr, nullptr, static_cast<GdkWindowHints>(0));
  }
  gtk_window_set_resizable(entry.window, entry.resizable);
}

}  // namespace

struct GtkShell::Impl {
  std::thread::id main_thread = std::this_thread::get_id();
  AssetSource assets;  // the web context refers to it: keep it in place
  SharedWebContext context{assets};
  IpcRegistry commands;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  std::shared_ptr<AnswerBoard> board = std::make_shared<AnswerBoard>();
  std::chrono::milliseconds answer_timeout{0};

  ~Impl() {
    while (!windows.empty()) gtk_widget_destroy(GTK_WIDGET(windows.begin()->second->window));
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> work) {
    if (on_main_thread()) {
      work();
    } else {
      dispatch_to_main(std::move(work));
    }
  }

  // The one wait for the main loop: bounded, and over at once when the loop ends.
  Status wait_for_main(std::function<void()> work) {
    if (on_main_thread()) {
      work();
      return Ok{};
    }
    std::shared_ptr<AnswerBoard> shared = board;
    auto done = std::make_shared<bool>(false);  // under the board's mutex
    {
      std::lock_guard lock(shared->mutex);
      if (shared->ended) return make_error("the main loop has ended");
    }
    dispatch_to_main([shared, done, work = std::move(work)] {
      auto answered = [&] {
        {
          std::lock_guard lock(shared->mutex);
          *done = true;
        }
        shared->changed.notify_all();
      };
      try {
        work();
      } catch (...) {
        answered();
        throw;
      }
      answered();
    });
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, answer_timeout, [&] { return *done || shared->ended; });
    if (*done) return Ok{};
    if (shared->ended) return make_error("the main loop has ended");
    return make_error(
        fmt::format("the main loop did not answer within {} ms", answer_timeout.count()));
  }

  template <class T>
  Result<T> ask(std::function<Result<T>()> question) {
    // Shared with the work: a late answer lands here after the waiter has gone.
    auto answer = std::make_shared<std::optional<Result<T>>>();
    Status waited =
        wait_for_main([answer, question = std::move(question)] { answer->emplace(question()); });
    if (!waited.ok()) return make_error(waited.error());
    if (!*answer) return make_error("the question failed on the main thread");
    return std::move(**answer);
  }

  WindowEntry* find(std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
  }

  // Runs `operation` on the window's entry on the main thread; a missing window is ignored.
  void on_window(const std::string& label, std::function<void(WindowEntry&)> operation) {
    post([this, label, operation = std::move(operation)] {
      if (WindowEntry* entry = find(label)) operation(*entry);
    });
  }

  template <class T>
  Result<T> query_window(const std::string& label,
                         std::function<Result<T>(WindowEntry&)> question) {
    return ask<T>([this, label, question = std::move(question)]() -> Result<T> {
      WindowEntry* entry = find(label);
      if (entry == nullptr) return missing_window(label);
      return question(*entry);
    });
  }

  void emit(WindowEntry& entry, const WindowEvent& event) {
    // Copies: a handler may add handlers or destroy the window.
    std::vector<WindowEventHandler> handlers = entry.event_handlers;
    std::string label = entry.label;
    for (const auto& handler : handlers) {
      try {
        handler(event);
      } catch (const std::exception& error) {
        platform_log().error("Window event handler of `{}` failed: {}", label, error.what());
      }
    }
  }

  // Asks every close-request handler; true when none refused and the window still exists.
  // By value: a handler may destroy the window that holds the caller's label.
  bool close_allowed(std::string label) {
    WindowEntry* entry = find(label);
    if (entry == nullptr || entry->asking_to_close) return false;
    entry->asking_to_close = true;
    std::vector<CloseRequestHandler> handlers = entry->close_handlers;
    bool refused = false;
    for (const auto& handler : handlers) {
      try {
        if (handler() == CloseDecision::Refuse) refused = true;
      } catch (const std::exception& error) {
        platform_log().error("Close handler of `{}` failed: {}", label, error.what());
      }
    }
    entry = find(label);
    if (entry == nullptr) return false;
    entry->asking_to_close = false;
    return !refused;
  }

  Status build(const WindowOptions& options);
  void center(WindowEntry& entry);
  // Where `mine` goes in `area` so that none of our windows kept above the others (the
  // recorder), wherever they were put, covers its controls: below, above, right or left of each
  // one it meets, where the work area has room.
  GdkPoint beside_windows_above(const WindowEntry& entry, GdkRectangle mine,
                                const GdkRectangle& area);
  // Where our other windows kept above the others (the recorder) lie, those shown.
  std::vector<GdkRectangle> frames_above(const WindowEntry& entry);
  // Whether none of our windows kept above the others lies over `mine`.
  bool clear_of_windows_above(const WindowEntry& entry, GdkRectangle mine);
  // `above` shows, moves or grows: our other windows under it go beside it, it stays put. One
  // that finds no room beside it at its own size is made smaller, as far as kSmallestAside.
  void step_aside_from(const WindowEntry& above);
  // A window kept above was hidden: the windows made smaller for it regain their size.
  void regain_sizes();
};

namespace {

int scale_of(const WindowEntry& entry) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(entry.window)));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // FALSE lets GTK destroy the window.
  return entry->impl->close_allowed(entry->label) ? FALSE : TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = entry->impl;
  g_signal_handlers_disconnect_by_data(widget, entry);
  entry->web->close_page();
  // Kept alive to the end of this function, after it left the registry.
  auto node = impl->windows.extract(entry->label);
  if (impl->windows.empty()) impl->context.release();
  // The loop goes on without windows: the application lives in its tray until Quit or a
  // signal ends it, also while a window it closes is being replaced by the next one.
  impl->emit(*entry, WindowDestroyed{});
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  int scale = scale_of(*entry);
  PhysicalPosition position{event->x * scale, event->y * scale};
  PhysicalSize size{static_cast<std::uint32_t>(event->width * scale),
                    static_cast<std::uint32_t>(event->height * scale)};
  bool moved = !entry->last_position || entry->last_position->x != position.x ||
               entry->last_position->y != position.y;
  bool resized = !entry->last_size || entry->last_size->width != size.width ||
                 entry->last_size->height != size.height;
  entry->last_position = position;
  entry->last_size = size;
  GtkShell::Impl* impl = entry->impl;
  std::string label = entry->label;
  if (moved) impl->emit(*entry, WindowMoved{position});
  if (resized && impl->find(label) != nullptr) impl->emit(*entry, WindowResized{size});
  if ((moved || resized) && impl->find(label) != nullptr) impl->step_aside_from(*entry);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    entry->impl->emit(*entry,
                      WindowMinimized{(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0});
  }
  return FALSE;
}

GdkMonitor* monitor_for(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr) return gdk_display_get_monitor_at_window(display, gdk_window);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  return primary != nullptr ? primary : gdk_display_get_monitor(display, 0);
}

std::optional<GdkRectangle> work_area(GtkWindow* window) {
  GdkMonitor* monitor = monitor_for(window);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A centred window leaves this much of the work area's top to the windows kept above it: the
// recorder's bar opens at the top-left corner and must not cover the centred window's controls.
constexpr int kTopBand = 32;

// By how much `size` must shrink to fit the work area of the window's monitor, less `top` at its
// top: 1 when it fits.
double work_area_fit(GtkWindow* window, LogicalSize size, int top) {
  std::optional<GdkRectangle> area = work_area(window);
  if (!area || size.width <= 0 || size.height <= 0) return 1.0;
  if (area->width <= 0 || area->height <= top) return 1.0;
  return std::min({1.0, area->width / size.width, (area->height - top) / size.height});
}

// Where the window lies on the screen and how large it is, as a window is moved.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{};
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

// Makes the window `fit` of its own size (1: its own size again), its page zoomed by the same.
void scale_aside(WindowEntry& entry, double fit) {
  if (entry.aside_fit >= 1.0) {
    const GdkRectangle frame = frame_of(entry.window);
    entry.own_size =
        LogicalSize{static_cast<double>(frame.width), static_cast<double>(frame.height)};
  }
  const double by = fit / entry.aside_fit;
  entry.aside_fit = fit;
  entry.size = LogicalSize{entry.size.width * by, entry.size.height * by};
  if (entry.min_size) {
    entry.min_size = LogicalSize{entry.min_size->width * by, entry.min_size->height * by};
  }
  apply_size_policy(entry);
  gtk_window_resize(entry.window, to_int(entry.own_size.width * fit),
                    to_int(entry.own_size.height * fit));
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(entry.web->widget()), entry.page_zoom * fit);
}

// Where the window lies and the size it has of its own, made smaller to stand aside or not.
GdkRectangle own_frame(const WindowEntry& entry) {
  GdkRectangle frame = frame_of(entry.window);
  if (entry.aside_fit < 1.0) {
    frame.width = to_int(entry.own_size.width);
    frame.height = to_int(entry.own_size.height);
  }
  return frame;
}

}  // namespace

void GtkShell::Impl::center(WindowEntry& entry) {
  std::optional<GdkRectangle> area = work_area(entry.window);
  if (!area) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(entry.window, &width, &height);
  int x = area->x + (area->width - width) / 2;
  int y = std::max(area->y + (area->height - height) / 2, area->y + kTopBand);
  if (y + height > area->y + area->height) y = area->y + (area->height - height) / 2;
  GdkPoint at = beside_windows_above(entry, GdkRectangle{x, y, width, height}, *area);
  gtk_window_move(entry.window, at.x, at.y);
}

std::vector<GdkRectangle> GtkShell::Impl::frames_above(const WindowEntry& entry) {
  std::vector<GdkRectangle> frames;
  for (const auto& [label, other] : windows) {
    if (other.get() != &entry && other->above &&
        gtk_widget_get_visible(GTK_WIDGET(other->window))) {
      frames.push_back(frame_of(other->window));
    }
  }
  return frames;
}

GdkPoint GtkShell::Impl::beside_windows_above(const WindowEntry& entry, GdkRectangle mine,
                                              const GdkRectangle& area) {
  for (const GdkRectangle& theirs : frames_above(entry)) {
    if (!gdk_rectangle_intersect(&mine, &theirs, nullptr)) continue;
    if (theirs.y + theirs.height + kGap + mine.height <= area.y + area.height) {
      mine.y = theirs.y + theirs.height + kGap;
    } else if (theirs.y - kGap - mine.height >= area.y) {
      mine.y = theirs.y - kGap - mine.height;
    } else if (theirs.x + theirs.width + kGap + mine.width <= area.x + area.width) {
      mine.x = theirs.x + theirs.width + kGap;
    } else if (theirs.x - kGap - mine.width >= area.x) {
      mine.x = theirs.x - kGap - mine.width;
    }
  }
  return GdkPoint{mine.x, mine.y};
}

bool GtkShell::Impl::clear_of_windows_above(const WindowEntry& entry, GdkRectangle mine) {
  return std::ranges::none_of(frames_above(entry), [&](const GdkRectangle& theirs) {
    return gdk_rectangle_intersect(&mine, &theirs, nullptr);
  });
}

void GtkShell::Impl::step_aside_from(const WindowEntry& above) {
  if (!above.above || !gtk_widget_get_visible(GTK_WIDGET(above.window))) return;
  const GdkRectangle theirs = frame_of(above.window);
  for (const auto& [label, entry] : windows) {
    if (entry->above || !gtk_widget_get_visible(GTK_WIDGET(entry->window))) continue;
    std::optional<GdkRectangle> area = work_area(entry->window);
    if (!area) continue;
    const GdkRectangle now = frame_of(entry->window);
    // At its own size first: a window made smaller earlier regains it where there is room,
    // grown where it stood as far as the work area allows.
    GdkRectangle own = own_frame(*entry);
    if (entry->aside_fit < 1.0) own = within(*area, own);
    const GdkPoint at = beside_windows_above(*entry, own, *area);
    own.x = at.x;
    own.y = at.y;
    if (clear_of_windows_above(*entry, own)) {
      if (entry->aside_fit < 1.0) scale_aside(*entry, 1.0);
      if (at.x != now.x || at.y != now.y) gtk_window_move(entry->window, at.x, at.y);
      continue;
    }
    own.x = now.x;
    own.y = now.y;
    const RoomBeside room = largest_room_beside(theirs, own, *area);
    if (room.fit < kSmallestAside) continue;
    if (std::abs(room.fit - entry->aside_fit) > 0.01) scale_aside(*entry, room.fit);
    if (room.at.x != now.x || room.at.y != now.y) {
      gtk_window_move(entry->window, room.at.x, room.at.y);
    }
  }
}

void GtkShell::Impl::regain_sizes() {
  for (const auto& [label, entry] : windows) {
    if (entry->aside_fit >= 1.0) continue;
    const GdkRectangle now = frame_of(entry->window);
    const GdkRectangle own = own_frame(*entry);
    scale_aside(*entry, 1.0);
    // Grown where it stood, as far as the work area allows.
    if (std::optional<GdkRectangle> area = work_area(entry->window)) {
      const GdkRectangle grown = within(*area, own);
      if (grown.x != now.x || grown.y != now.y) gtk_window_move(entry->window, grown.x, grown.y);
    }
  }
}

Status GtkShell::Impl::build(const WindowOptions& options) {
  if (options.label.empty()) return make_error("a window needs a label");
  if (find(options.label) != nullptr) {
    return make_error(fmt::format("a window labelled `{}` already exists", options.label));
  }
  auto entry = std::make_unique<WindowEntry>();
  entry->impl = this;
  entry->label = options.label;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(widget);
  GtkWindow* window = entry->window;

  gtk_window_set_title(window, options.title.c_str());
  // A window larger than the work area of the monitor it opens on (a 1000x670 page at
  // GDK_SCALE=2 on a 1920x1080 screen, 960x540 logical) is built smaller by one factor, and
  // its page zoomed out by the same, so that the page keeps its layout and every control of it
  // is on the screen.
  const double fit = work_area_fit(window, options.inner_size, options.centered ? kTopBand : 0);
  const LogicalSize size{options.inner_size.width * fit, options.inner_size.height * fit};
  gtk_window_set_default_size(window, to_int(size.width), to_int(size.height));
  // GTK sizes a window that cannot be resized by its request, not its default size.
  entry->size = size;
  entry->min_size = options.min_size;
  if (entry->min_size) {
    entry->min_size = LogicalSize{entry->min_size->width * fit, entry->min_size->height * fit};
  }
  entry->resizable = options.resizable;
  apply_size_policy(*entry);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_above(window, options.always_on_top);
  entry->above = options.always_on_top;
  gtk_window_set_focus_on_map(window, options.focused);
  // Without a compositor an RGBA window shows black where it is transparent: the window is
  // cut to what its page paints instead. With one, the pointer still passes where it is clear.
  std::optional<PageCut> cut;
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (options.transparent && gdk_screen_is_composited(screen)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
      cut = PageCut::Input;
    }
  } else if (options.transparent) {
    cut = PageCut::Shown;
  }

  entry->web =
      std::make_unique<WebViewHost>(context.get(), options.label, commands, dispatch_to_main);
  // Clear also where the window is cut instead: the frames the view holds then show what the
  // page paints, which the cut follows between its snapshots.
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(entry->web->widget()), &clear);
  }
  entry->page_zoom = fit;
  if (fit < 1.0) webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(entry->web->widget()), fit);
  gtk_container_add(GTK_CONTAINER(widget), entry->web->widget());
  gtk_widget_show(entry->web->widget());
  if (cut) cut_window_to_page(widget, entry->web->widget(), *cut);

  WindowEntry* raw = entry.get();
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), raw);
  windows.emplace(options.label, std::move(entry));

  if (options.position) {
    gtk_window_move(window, to_int(options.position->x), to_int(options.position->y));
  } else if (options.centered) {
    center(*raw);
  }
  raw->web->load(app_page_uri(options.page));
  if (options.visible) gtk_widget_show(widget);
  return Ok{};
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

void prefer_cpu_drawing_without_gpu() {
  if (gpu_available()) return;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Mesa's llvmpipe: 0 rasterizes on the calling thread.
  g_setenv("LP_NUM_THREADS", "0", FALSE);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("Failed to open the X11 display (is DISPLAY set?)");
  }
  auto impl = std::make_unique<Impl>();
  impl->answer_timeout = options.answer_timeout;
  impl->assets = AssetSource{std::move(options.assets), std::move(options.serving)};
  const RgbaImage& icon = options.default_icon;
  if (!icon.pixels.empty() &&
      icon.pixels.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // Referenced in place: the pixels live as long as the process.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(icon.pixels.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        icon.width, icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

IpcRegistry& GtkShell::commands() { return impl_->commands; }

void GtkShell::run() {
  AnswerBoard& board = *impl_->board;
  {
    std::lock_guard lock(board.mutex);
    board.ended = false;
  }
  gtk_main();
  {
    std::lock_guard lock(board.mutex);
    board.ended = true;
  }
  board.changed.notify_all();
}

void GtkShell::show_error_message(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void GtkShell::quit() {
  dispatch_to_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkShell::dispatch(std::function<void()> work) { dispatch_to_main(std::move(work)); }

bool GtkShell::is_main_thread() const { return impl_->on_main_thread(); }

Status GtkShell::ask(std::function<void()> work) { return impl_->wait_for_main(std::move(work)); }

Status GtkShell::create_window(const WindowOptions& options) {
  return impl_->ask<Ok>([this, options] { return impl_->build(options); });
}

bool GtkShell::window_exists(const std::string& label) {
  Result<bool> exists = impl_->ask<bool>([this, label] { return impl_->find(label) != nullptr; });
  return exists.ok() && *exists;
}

std::vector<std::string> GtkShell::window_labels() {
  Result<std::vector<std::string>> labels = impl_->ask<std::vector<std::string>>([this] {
    std::vector<std::string> out;
    for (const auto& [label, entry] : impl_->windows) out.push_back(label);
    return out;
  });
  return labels.ok() ? std::move(labels).value() : std::vector<std::string>{};
}

void GtkShell::show(const std::string& label) {
  impl_->on_window(label, [this](WindowEntry& e) {
    gtk_widget_show(GTK_WIDGET(e.window));
    impl_->step_aside_from(e);
  });
}

void GtkShell::hide(const std::string& label) {
  impl_->on_window(label, [this](WindowEntry& e) {
    gtk_widget_hide(GTK_WIDGET(e.window));
    if (e.above) impl_->regain_sizes();
  });
}

void GtkShell::set_focus(const std::string& label) {
  impl_->on_window(label, [](WindowEntry& e) { gtk_window_present(e.window); });
}

void GtkShell::minimize(const std::string& label) {
  impl_->on_window(label, [](WindowEntry& e) { gtk_window_iconify(e.window); });
}

void GtkShell::unminimize(const std::string& label) {
  impl_->on_window(label, [](WindowEntry& e) { gtk_window_deiconify(e.window); });
}

void GtkShell::close(const std::string& label) {
  impl_->on_window(label, [this](WindowEntry& e) {
    GtkWidget* widget = GTK_WIDGET(e.window);
    if (impl_->close_allowed(e.label)) gtk_widget_destroy(widget);
  });
}

void GtkShell::center(const std::string& label) {
  impl_->on_window(label, [this](WindowEntry& e) { impl_->center(e); });
}

void GtkShell::set_size(const std::string& label, LogicalSize size) {
  impl_->on_window(label, [size](WindowEntry& e) {
    e.size = size;
    apply_size_policy(e);
    gtk_window_resize(e.window, to_int(size.width), to_int(size.height));
  });
}

void GtkShell::set_min_size(const std::string& label, LogicalSize size) {
  impl_->on_window(label, [size](WindowEntry& e) {
    e.min_size = size;
    apply_size_policy(e);
  });
}

void GtkShell::set_position(const std::string& label, PhysicalPosition position) {
  impl_->on_window(label, [position](WindowEntry& e) {
    double scale = scale_of(e);
    gtk_window_move(e.window, to_int(position.x / scale), to_int(position.y / scale));
  });
}

void GtkShell::set_resizable(const std::string& label, bool resizable) {
  impl_->on_window(label, [resizable](WindowEntry& e) {
    e.resizable = resizable;
    apply_size_policy(e);
  });
}

void GtkShell::evaluate_script(const std::string& label, std::string script) {
  impl_->on_window(label,
                   [script = std::move(script)](WindowEntry& e) { e.web->evaluate(script); });
}

void GtkShell::start_dragging(const std::string& label) {
  impl_->on_window(label, [](WindowEntry& e) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(e.window, 1, x, y, GDK_CURRENT_TIME);
  });
}

void GtkShell::toggle_maximize(const std::string& label) {
  impl_->on_window(label, [](WindowEntry& e) {
    if (gtk_window_is_maximized(e.window)) {
      gtk_window_unmaximize(e.window);
    } else {
      gtk_window_maximize(e.window);
    }
  });
}

Result<PhysicalPosition> GtkShell::inner_position(const std::string& label) {
  return impl_->query_window<PhysicalPosition>(
      label, [](WindowEntry& e) -> Result<PhysicalPosition> {
        int x = 0;
        int y = 0;
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(e.window));
        if (gdk_window != nullptr) {
          gdk_window_get_origin(gdk_window, &x, &y);
        } else {
          gtk_window_get_position(e.window, &x, &y);
        }
        int scale = scale_of(e);
        return PhysicalPosition{x * scale, y * scale};
      });
}

Result<PhysicalSize> GtkShell::inner_size(const std::string& label) {
  return impl_->query_window<PhysicalSize>(label, [](WindowEntry& e) -> Result<PhysicalSize> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(e.window, &width, &height);
    auto scale = static_cast<std::uint32_t>(scale_of(e));
    return PhysicalSize{static_cast<std::uint32_t>(width) * scale,
                        static_cast<std::uint32_t>(height) * scale};
  });
}

Result<bool> GtkShell::is_minimized(const std::string& label) {
  return impl_->query_window<bool>(label, [](WindowEntry& e) -> Result<bool> {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(e.window));
    return gdk_window != nullptr &&
           (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<bool> GtkShell::is_visible(const std::string& label) {
  return impl_->query_window<bool>(label, [](WindowEntry& e) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(e.window)) != FALSE;
  });
}

Result<std::vector<MonitorInfo>> GtkShell::available_monitors() {
  return impl_->ask<std::vector<MonitorInfo>>([]() -> Result<std::vector<MonitorInfo>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return make_error("no display");
    std::vector<MonitorInfo> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      const char* model = gdk_monitor_get_model(monitor);
      monitors.push_back(MonitorInfo{
          model != nullptr ? model : "", PhysicalPosition{geometry.x * scale, geometry.y * scale},
          PhysicalSize{static_cast<std::uint32_t>(geometry.width * scale),
                       static_cast<std::uint32_t>(geometry.height * scale)},
          static_cast<double>(scale)});
    }
    return monitors;
  });
}

void GtkShell::add_window_event_handler(const std::string& label, WindowEventHandler handler) {
  impl_->on_window(label, [handler = std::move(handler)](WindowEntry& e) {
    e.event_handlers.push_back(handler);
  });
}

void GtkShell::add_close_request_handler(const std::string& label, CloseRequestHandler handler) {
  impl_->on_window(label, [handler = std::move(handler)](WindowEntry& e) {
    e.close_handlers.push_back(handler);
  });
}

}  // namespace dravik::platform
