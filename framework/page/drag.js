// Elements that the page marks with data-drag-region move the window as a title bar does: a
// primary press starts a move, a double press maximises the window or restores it. The controls
// inside a region (links, buttons, form fields and the like) keep their presses, and a region
// marked data-drag-region="false" inside another opts out. The listener sits on the window in
// the bubble phase, so handlers of the page see the press first and may claim it.
(() => {
  const ATTRIBUTE = "data-drag-region";
  const CONTROLS = [
    "a[href]",
    "button",
    "input",
    "select",
    "textarea",
    "label",
    "summary",
    "option",
    "[contenteditable]:not([contenteditable='false'])",
    "[role='button']",
    "[role='link']",
    "[role='checkbox']",
    "[role='switch']",
    "[role='tab']",
    "[role='menuitem']",
    "[role='option']",
    "[role='slider']",
    "[role='textbox']",
  ].join(",");
  const { invoke } = window.__native__;

  // The press belongs to the nearest marked element on its path, unless a control comes first.
  function inDragRegion(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue; // text, shadow roots, the document
      if (node.matches(CONTROLS)) return false;
      const mark = node.getAttribute(ATTRIBUTE);
      if (mark !== null) return mark !== "false";
    }
    return false;
  }

  window.addEventListener("mousedown", (event) => {
    if (event.defaultPrevented || event.button !== 0 || !inDragRegion(event)) return;
    // The window manager takes the pointer from here on: no text selection or focus change
    // should start under it.
    event.preventDefault();
    const command = event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    invoke(`plugin:window|${command}`, {}).catch((error) => {
      console.error(error);
    });
  });
})();
