import { mount } from 'svelte';
import App from './App.svelte';
import './design-system/styles.css';
import { ensureKnownTheme } from './design-system/theme';
import { applyUiScale, storedUiScale } from './design-system/uiScale';
import { setUnauthorizedHandler } from './lib/api';
import { signInGate } from './lib/auth.svelte';
import { isDesktopShell } from './lib/desktopShell';
import { publishDeviceIdentity } from './lib/deviceIdentity';
import { getLocale } from './lib/i18n';
import { startAutoSync, startLanResponder, watchLanPeers } from './lib/lanSync';
import { blockPinchGestures } from './lib/pinchGuard';
import { startRouter } from './lib/router.svelte';
import { restoreServerConnection } from './lib/serverConnection';

const root = document.documentElement;
const target = document.getElementById('app');
if (!target) throw new Error('index.html has no #app element');

restoreServerConnection();
applyUiScale(root, storedUiScale());
ensureKnownTheme(root);
root.lang = getLocale();
if (isDesktopShell()) {
  root.classList.add('desktop-shell');
  // A Mac without a touch screen scrolls and zooms by touchpad; styles adapt to that.
  if (/Macintosh/.test(navigator.userAgent) && navigator.maxTouchPoints === 0) root.classList.add('desktop-shell-mac');
}
blockPinchGestures(document);
setUnauthorizedHandler(() => signInGate.signOut());
signInGate.start();
startRouter();

mount(App, { target });

// Background start-up work: none of it holds up the page, and its failures are not shown.
void publishDeviceIdentity();
if (isDesktopShell()) {
  startLanResponder().catch(() => {});
  startAutoSync();
  watchLanPeers();
}
