import { matchRoute, type Route } from './routes';

class CurrentRoute {
  current = $state.raw<Route>(matchRoute(location.pathname, location.search));
}

/** The route of the page, read through `route.current`. */
export const route = new CurrentRoute();

/** Shows the route of `path` (built with `link`) and records it in the browser history. */
export function navigate(path: string, options: { replace?: boolean } = {}): void {
  if (options.replace) history.replaceState(null, '', path);
  else history.pushState(null, '', path);
  showLocation();
  window.scrollTo(0, 0);
}

function showLocation(): void {
  route.current = matchRoute(location.pathname, location.search);
}

/** Follows back and forward, and turns clicks on the app's own links into in-page navigation. */
export function startRouter(): void {
  if (location.pathname === '/index.html') history.replaceState(null, '', `/${location.search}${location.hash}`);
  showLocation();
  window.addEventListener('popstate', showLocation);
  document.addEventListener('click', followInternalLink);
}

function followInternalLink(event: MouseEvent): void {
  if (event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  const anchor = event.target instanceof Element ? event.target.closest('a') : null;
  if (anchor === null || anchor.hasAttribute('download')) return;
  if (anchor.target !== '' && anchor.target !== '_self') return;
  const url = new URL(anchor.href, location.href);
  // Compared by scheme and host: pages on a custom scheme have an opaque origin.
  if (url.protocol !== location.protocol || url.host !== location.host) return;
  event.preventDefault();
  navigate(`${url.pathname}${url.search}${url.hash}`);
}
