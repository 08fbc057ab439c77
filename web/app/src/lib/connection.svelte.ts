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
