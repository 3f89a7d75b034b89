// The desktop program injects its bridge object before any page script runs; a browser has none.
export function isDesktopShell(): boolean {
  try {
    return typeof window !== 'undefined' && '__native__' in window;
  } catch {
    return false;
  }
}
