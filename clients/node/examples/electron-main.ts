// A minimal Electron main process that owns the tunnel: one instance of the
// application (the single-instance lock: the adapter's name is fixed, so a
// second instance must not start a second worker), the elevation prompt
// owned by the window (parentWindow, which only the main process can give),
// and the tunnel closed before the application quits or an update replaces
// its files. Bundle it as the main process with qorl-pipe.node beside the
// bundle (see "The native part: beside a bundle, outside the asar" in the
// package's README). Type-checked in the package's tests against Electron's
// own declarations; Electron itself never runs there.
import { app, BrowserWindow } from 'electron';
import { openTunnel, type AbortError, type Tunnel } from 'qorl-tunnel';

const CONFIG = JSON.stringify({
  inbounds: [{ tag: 'tun-in', protocol: 'tun', settings: { name: 'tun_qorl', mtu: 1500 } }],
  outbounds: [{ protocol: 'freedom', tag: 'direct' }],
});

let window: BrowserWindow | null = null;
let tunnel: Tunnel | null = null;
let opening: AbortController | null = null;
// Settles once the last openTunnel has an outcome, or its aborted run has ended.
let started: Promise<void> = Promise.resolve();
let quitting = false;

async function connect(owner: BrowserWindow): Promise<void> {
  const abort = new AbortController();
  opening = abort;
  try {
    const opened = await openTunnel({ config: CONFIG, parentWindow: owner.getNativeWindowHandle(), signal: abort.signal });
    if (opened.result !== 'running') {
      console.log('no tunnel: ' + opened.result);
      return;
    }
    tunnel = opened;
    void opened.ended.then((end) => {
      if (end.closedBy === 'worker') console.log('the tunnel ended by itself, exit status ' + String(end.exitCode));
      tunnel = null;
    });
  } catch (error) {
    // Quitting while the prompt was up: wait until that run has ended.
    if (error instanceof Error && error.name === 'AbortError') await (error as AbortError).ended;
    else throw error;
  } finally {
    opening = null;
  }
}

if (!app.requestSingleInstanceLock()) {
  app.quit();
} else {
  app.on('second-instance', () => {
    if (window === null) return;
    if (window.isMinimized()) window.restore();
    window.focus();
  });

  void app.whenReady().then(async () => {
    const main = new BrowserWindow({ width: 480, height: 320 });
    window = main;
    main.on('closed', () => { window = null; });
    await main.loadURL('data:text/html,<title>qorl</title><p>Tunnel');
    if (quitting || main.isDestroyed()) return;
    started = connect(main).catch((error: unknown) => console.error('opening the tunnel:', error));
  });

  app.on('window-all-closed', () => app.quit());

  // Also what autoUpdater.quitAndInstall() goes through: the worker and the
  // core hold the installation's files open until the tunnel is closed.
  app.on('before-quit', (event) => {
    if (quitting || (tunnel === null && opening === null)) return;
    event.preventDefault();
    quitting = true;
    opening?.abort();
    void started
      .then(() => tunnel?.close())
      .catch((error: unknown) => console.error('closing the tunnel:', error))
      .finally(() => app.quit());
  });
}
