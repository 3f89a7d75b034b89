import { mount } from 'svelte';
import App from './App.svelte';
import './design-system/styles.css';
import { ensureKnownTheme } from './design-system/theme';
import { applyUiScale, storedUiScale } from './design-system/uiScale';
import { setUnauthorizedHandler } from './lib/server/api';
import { isDesktopShell } from './lib/desktop/desktopShell';
import { publishDeviceIdentity } from './lib/data/deviceIdentity';
import { setPreviewSyncControl } from './lib/data/history';
import { setDataAccessGate } from './lib/data/workspace';
import { getLocale } from './lib/i18n';
import { startAutoSync, startLanResponder, watchLanPeers } from './lib/sync/lan/lanSync';
import { syncBootstrap } from './lib/sync/server/bootstrap';
import { pauseServerSync, resumeServerSync } from './lib/sync/server/serverSync';
import { blockPinchGestures } from './lib/pinchGuard';
import { startRouter } from './lib/routing/router.svelte';
import { restoreServerConnection, setServerToken } from './lib/server/serverConnection';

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
// Signing in is not built, so the pages show in every setting and a 401 only forgets the token.
setUnauthorizedHandler(() => setServerToken(''));
startRouter();
// The data layer knows nothing of the engines: every data access waits for the server sync's
// bootstrap, and a preview of a past version holds the server sync still.
setDataAccessGate(syncBootstrap);
setPreviewSyncControl({ pause: pauseServerSync, resume: resumeServerSync });

mount(App, { target });

// Background start-up work: none of it holds up the page, and its failures are not shown.
void publishDeviceIdentity();
if (isDesktopShell()) {
  startLanResponder().catch(() => {});
  startAutoSync();
  watchLanPeers();
}
