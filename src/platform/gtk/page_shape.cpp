#include "platform/gtk/page_shape.h"

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "log/modules.h"

// Last: its macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace dravik::platform {
namespace {

// A page's frames arriving closer than this are cut to once.
constexpr guint kSettleMs = 100;
// Once a few snapshots in a row gave the same cut, a page that keeps painting (the recorder's
// meters draw every frame) is snapshot this seldom: a snapshot renders the whole page again.
// Meanwhile its frames are glanced at, at the settling pace, in the frame the view already
// holds: a change of what it paints (the bar shrinking back to its pill once a dictation
// ends, or growing) is cut to at once.
constexpr guint kSteadyMs = 2000;
constexpr int kSameCutsForSteady = 3;

struct PageShape {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int kind = ShapeBounding;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  guint glance_timer = 0;
  bool glancing = false;  // the view draws for a glance, not because the page painted
  bool taking = false;    // a snapshot of the page is on its way
  bool again = false;     // the page painted since that snapshot was asked for
  bool gone = false;      // the view is destroyed: nothing more is asked or cut
  int width = 0;          // the view's size as last allocated
  int height = 0;
  int same_cuts = 0;                // snapshots in a row that left the cut as it was
  cairo_region_t* shape = nullptr;  // the X window's shape; none: whole

  PageShape() = default;
  PageShape(const PageShape&) = delete;
  PageShape& operator=(const PageShape&) = delete;
  ~PageShape() {
    g_object_unref(cancel);
    if (shape != nullptr) cairo_region_destroy(shape);
  }
};

// Set on the native window behind GDK's back, so that GDK goes on painting the whole window:
// a shape GDK knows would clip its paints, and then the page's paints beyond the shape, which
// make it grow, would never come. A bounding shape also bounds where the window takes input.
void set_x_shape(GdkWindow* window, int kind, const cairo_region_t* shape) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  // A server without the extension would answer with an error, which ends a GDK program.
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
  if (shape == nullptr) {
    XShapeCombineMask(display, GDK_WINDOW_XID(window), kind, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(window);
  std::vector<XRectangle> rectangles;
  for (int i = 0; i < cairo_region_num_rectangles(shape); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(shape, i, &r);
    rectangles.push_back(XRectangle{static_cast<short>(r.x * scale),
                                    static_cast<short>(r.y * scale),
                                    static_cast<unsigned short>(r.width * scale),
                                    static_cast<unsigned short>(r.height * scale)});
  }
  XShapeCombineRectangles(display, GDK_WINDOW_XID(window), kind, 0, 0, rectangles.data(),
                          static_cast<int>(rectangles.size()), ShapeSet, Unsorted);
}

void set_shape(PageShape& page, cairo_region_t* shape) {
  if (page.shape == nullptr && shape == nullptr) return;
  if (page.shape != nullptr && shape != nullptr && cairo_region_equal(page.shape, shape)) {
    cairo_region_destroy(shape);
    ++page.same_cuts;
    return;
  }
  page.same_cuts = 0;
  if (page.shape != nullptr) cairo_region_destroy(page.shape);
  page.shape = shape;
  if (GdkWindow* native = gtk_widget_get_window(page.window)) set_x_shape(native, page.kind, shape);
}

void ask_for_snapshot(PageShape& page);

// Where `painted` is more than half opaque; none while nothing is painted at all.
cairo_region_t* painted_region(cairo_surface_t* painted) {
  cairo_region_t* shape = gdk_cairo_region_create_from_surface(painted);
  if (!cairo_region_is_empty(shape)) return shape;
  cairo_region_destroy(shape);
  return nullptr;
}

// Draws the frame the view holds into memory, which copies it rather than rendering the page,
// and cuts to it when it no longer matches the cut.
gboolean glance(gpointer data) {
  auto& page = *static_cast<PageShape*>(data);
  page.glance_timer = 0;
  if (page.gone || page.taking || page.shape == nullptr) return G_SOURCE_REMOVE;
  GtkWidget* view = GTK_WIDGET(page.view);
  const int scale = gtk_widget_get_scale_factor(view);
  cairo_surface_t* frame =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page.width * scale, page.height * scale);
  cairo_surface_set_device_scale(frame, scale, scale);
  cairo_t* cr = cairo_create(frame);
  page.glancing = true;
  gtk_widget_draw(view, cr);
  page.glancing = false;
  cairo_destroy(cr);
  cairo_surface_flush(frame);
  cairo_region_t* shape = painted_region(frame);
  cairo_surface_destroy(frame);
  if (shape == nullptr) return G_SOURCE_REMOVE;  // no frame to look at: the snapshot decides
  if (cairo_region_equal(shape, page.shape)) {
    cairo_region_destroy(shape);
    return G_SOURCE_REMOVE;
  }
  set_shape(page, shape);
  // Changing: snapshots at the settling pace again until it is steady once more.
  if (page.timer != 0) g_source_remove(page.timer);
  page.timer = 0;
  ask_for_snapshot(page);
  return G_SOURCE_REMOVE;
}

// Where the page is more than half opaque, when `painted` shows it at the view's size now. A
// snapshot of another size came before a change of size, and one where nothing is painted
// before the page's first paint: the window stays whole for both, until the page paints again.
void cut_to(PageShape& page, cairo_surface_t* painted) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.view));
  const bool current = cairo_surface_get_type(painted) == CAIRO_SURFACE_TYPE_IMAGE &&
                       cairo_image_surface_get_width(painted) == page.width * scale &&
                       cairo_image_surface_get_height(painted) == page.height * scale;
  if (!current) {
    page.same_cuts = 0;
    return;
  }
  cairo_region_t* shape = gdk_cairo_region_create_from_surface(painted);
  if (cairo_region_is_empty(shape)) {
    cairo_region_destroy(shape);
    page.same_cuts = 0;
    return;
  }
  set_shape(page, shape);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* painted =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The view holds the shape until it is finalized, which the snapshot's task delays.
  auto& page = *static_cast<PageShape*>(data);
  page.taking = false;
  if (page.gone) {
    // Cancelled with the view, or too late for it.
  } else if (painted != nullptr) {
    cut_to(page, painted);
  } else {
    platform_log().debug("No snapshot of the page to cut its window to: {}",
                         error != nullptr ? error->message : "no reason given");
  }
  if (painted != nullptr) cairo_surface_destroy(painted);
  if (error != nullptr) g_error_free(error);
  if (page.again) {
    page.again = false;
    ask_for_snapshot(page);
  }
}

gboolean take_snapshot(gpointer data) {
  auto& page = *static_cast<PageShape*>(data);
  page.timer = 0;
  page.taking = true;
  page.again = false;
  webkit_web_view_get_snapshot(page.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, page.cancel,
                               on_snapshot, &page);
  return G_SOURCE_REMOVE;
}

// At most one snapshot is on its way; paints meanwhile ask for one more after it, so that the
// last paint is always cut to.
void ask_for_snapshot(PageShape& page) {
  if (page.gone) return;
  if (page.taking) {
    page.again = true;
  } else if (page.timer == 0) {
    const guint delay = page.same_cuts >= kSameCutsForSteady ? kSteadyMs : kSettleMs;
    page.timer = g_timeout_add(delay, take_snapshot, &page);
  }
  if (page.same_cuts >= kSameCutsForSteady && page.glance_timer == 0) {
    page.glance_timer = g_timeout_add(kSettleMs, glance, &page);
  }
}

gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto& page = *static_cast<PageShape*>(data);
  if (!page.glancing) ask_for_snapshot(page);
  return FALSE;
}

void on_view_size(GtkWidget*, GdkRectangle* area, gpointer data) {
  auto& page = *static_cast<PageShape*>(data);
  if (area->width == page.width && area->height == page.height) return;
  page.width = area->width;
  page.height = area->height;
  // A shape of the old size would hide what the page paints at the new one.
  set_shape(page, nullptr);
  page.same_cuts = 0;
  if (page.timer != 0) {
    // A snapshot waiting the steady delay comes at the settling one instead.
    g_source_remove(page.timer);
    page.timer = 0;
  }
  ask_for_snapshot(page);
}

void on_view_destroy(GtkWidget*, gpointer data) {
  auto& page = *static_cast<PageShape*>(data);
  page.gone = true;
  if (page.timer != 0) g_source_remove(page.timer);
  page.timer = 0;
  if (page.glance_timer != 0) g_source_remove(page.glance_timer);
  page.glance_timer = 0;
  g_cancellable_cancel(page.cancel);
}

}  // namespace

void cut_window_to_page(GtkWidget* window, GtkWidget* view, PageCut cut) {
  auto* page = new PageShape();
  page->kind = cut == PageCut::Shown ? ShapeBounding : ShapeInput;
  page->window = window;
  page->view = WEBKIT_WEB_VIEW(view);
  g_object_set_data_full(G_OBJECT(view), "dravik-page-shape", page,
                         [](gpointer data) { delete static_cast<PageShape*>(data); });
  g_signal_connect_after(view, "draw", G_CALLBACK(on_view_draw), page);
  g_signal_connect(view, "size-allocate", G_CALLBACK(on_view_size), page);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), page);
}

}  // namespace dravik::platform
