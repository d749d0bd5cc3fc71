// The session whose output the Settings page shows, shared with the Devices page: that page
// sets the id to open a device's latest session and raises the show request, which asks the
// panel to scroll itself into view (the panel lowers it again).
import { writable } from 'svelte/store';

export const selectedSessionId = writable<string | null>(null);
export const sessionShowRequest = writable(false);

/** Shows a session's output: selects it and asks the panel to come into view. */
export function showSessionOutput(sessionId: string): void {
  selectedSessionId.set(sessionId);
  sessionShowRequest.set(true);
}
