// The app frame is laid out for one zoom level (the interface size setting scales it); a stray
// pinch on a touchpad or touch screen would zoom the whole page instead. Parts that zoom on
// purpose handle their own gestures before these reach the document.
export function blockPinchGestures(target: Document): void {
  const cancel = (event: Event) => event.preventDefault();
  target.addEventListener('wheel', (event) => event.ctrlKey && event.preventDefault(), { passive: false });
  target.addEventListener('touchmove', (event) => event.touches.length > 1 && event.preventDefault(), {
    passive: false,
  });
  // Safari and WebKit report pinches as gesture events of their own.
  for (const type of ['gesturestart', 'gesturechange', 'gestureend']) {
    target.addEventListener(type, cancel, { passive: false });
  }
}
