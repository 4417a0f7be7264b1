/*
 * Supplies the script that turns presses on drag areas and clicks on outside links into plug-in
 * calls over the page's bridge; a failed call only leaves a console warning.
 */
#include "platform/ipc/page_scripts.h"

namespace dravik::platform {

std::string shell_page_script() {
  // The press listener runs in the capture phase, so it can stop the event before listeners on the
  // elements below see it. The first press of a double already starts a drag; the second has
  // detail 2 and toggles. A mailto address has the origin "null", so it counts as another origin.
  return R"JS((() => {
  "use strict";
  const ipc = window.__DRAVIK_INTERNALS__;
  if (!ipc) return;
  const call = (cmd, args) => ipc.invoke(cmd, args).catch((error) => console.warn(String(error)));

  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    call(event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging", {});
  }, true);

  const outside = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch {
      return;
    }
    if (!outside.includes(url.protocol)) return;
    if (link.target === "_blank") {
      event.preventDefault();
      call("plugin:shell|open", { path: url.href });
    } else if ((event.ctrlKey || event.shiftKey) && url.origin !== location.origin) {
      event.preventDefault();
      call("plugin:opener|open_url", { url: url.href });
    }
  });
})();
)JS";
}

}  // namespace dravik::platform
