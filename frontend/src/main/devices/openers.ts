// What the Devices page asks of panels it does not own. The window's root mounts the device
// parameter panel and the app list and opens each for the device id held here (null: closed);
// a panel closes itself by setting its store back to null. `showSessionLog` is set by whoever
// owns the session output panel: the page calls it, after switching to the settings page, with
// a device's latest session (null when the device has none) and the panel scrolls into view.
import { writable } from 'svelte/store';

export const paramsFor = writable<string | null>(null);
export const appsFor = writable<string | null>(null);

export const showSessionLog: { run: (sessionId: string | null) => void } = { run: () => {} };
