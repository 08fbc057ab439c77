// The servers that e2e/run.sh started, one per worker, each on a database and photo directory of
// its own: "URL PUBLIC_DIR" per line of E2E_SERVERS.
export interface Server {
  url: string;
  publicDir: string;
}

export function servers(): Server[] {
  return (process.env.E2E_SERVERS ?? '')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const at = line.indexOf(' ');
      return { url: line.slice(0, at), publicDir: line.slice(at + 1) };
    });
}

// In a worker process (TEST_PARALLEL_INDEX set), E2E_BASE_URL and E2E_PUBLIC_DIR become those of
// the worker's own server, so that the tests and support.ts read them as with one server. A worker
// started again after a failure keeps its index, and so its server.
export function takeOwnServer(): void {
  const index = process.env.TEST_PARALLEL_INDEX;
  const all = servers();
  if (index === undefined || all.length === 0) return;
  const own = all[Number(index) % all.length];
  process.env.E2E_BASE_URL = own.url;
  process.env.E2E_PUBLIC_DIR = own.publicDir;
}
