// Whether the browser has a network, and whether what the page shows came from the kept copy.
class Connection {
  online = $state(typeof navigator === 'undefined' ? true : navigator.onLine);
  // Set when an answer came from the service worker's kept copy; cleared by a fresh one.
  kept = $state(false);

  constructor() {
    if (typeof window === 'undefined') return;
    window.addEventListener('online', () => (this.online = true));
    window.addEventListener('offline', () => (this.online = false));
  }
}

export const connection = new Connection();

// The id of the frame's offline notice, which says why the controls that change something are off.
export const OFFLINE_REASON = 'offline-reason';

// The attributes of a control that changes something: off while `busy`, and off while offline,
// pointing at the notice that says why (read within a template, it follows the connection).
export function lock(busy = false): { disabled: boolean; 'aria-describedby': string | undefined } {
  const offline = !connection.online;
  return { disabled: busy || offline, 'aria-describedby': offline ? OFFLINE_REASON : undefined };
}
