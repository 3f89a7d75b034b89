// Links meant for another window (target "_blank", or clicked with Ctrl or Shift) open in the
// desktop's own handler rather than in the web view, which shows the app's pages only. The
// listener sits on the window in the bubble phase, so handlers of the page see the click first
// and may claim it.
(() => {
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  const { URL } = window;

  function link(event) {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement) return node;
    }
    return null;
  }

  function scheme(href) {
    try {
      return new URL(href).protocol;
    } catch {
      return "";
    }
  }

  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = link(event);
    if (!anchor || !anchor.getAttribute("href")) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.has(scheme(anchor.href))) return;
    event.preventDefault();
    window.__native__.invoke("plugin:opener|open_url", { url: anchor.href }).catch((error) => {
      console.error(error);
    });
  });
})();
