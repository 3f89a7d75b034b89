import { isDesktopShell } from '../desktop/desktopShell';

export type DeviceKind = 'desktop' | 'mobile' | 'tablet';

/** What kind of device this page runs on, from its user agent; the desktop shell is a desktop. */
export function deviceKind(): DeviceKind {
  if (isDesktopShell()) return 'desktop';
  const agent = navigator.userAgent;
  // iPadOS asks for desktop pages and passes for a Mac, but a Mac has no touch screen.
  if (/iPad|Tablet/i.test(agent) || (/Android/i.test(agent) && !/Mobile/i.test(agent))) return 'tablet';
  if (/Macintosh/i.test(agent) && navigator.maxTouchPoints > 1) return 'tablet';
  if (/Mobi|iPhone|Android/i.test(agent)) return 'mobile';
  return 'desktop';
}
