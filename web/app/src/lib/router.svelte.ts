// Hash routes: #/, #/places/12, #/things/34, #/add?place=12, #/search?q=lamp, #/scan. The server has no
// fallback to index.html, and a hash address can be bookmarked or printed as a QR code.

export type View =
  | { page: 'home' }
  | { page: 'place'; id: number }
  | { page: 'thing'; id: number }
  | { page: 'add'; placeId: number | null }
  | { page: 'search'; q: string }
  | { page: 'tags' }
  | { page: 'due' }
  | { page: 'settings' }
  | { page: 'scan' }
  | { page: 'labels'; ids: number[]; layout: LabelLayout }
  | { page: 'missing' };

export type LabelLayout = 'large' | 'sheet';

const ID = /^[1-9][0-9]{0,15}$/;

export function parseHash(hash: string): View {
  const raw = hash.replace(/^#/, '');
  const [path, query = ''] = raw.split('?', 2);
  const params = new URLSearchParams(query);
  const parts = path.split('/').filter(Boolean);
  if (parts.length === 0) return { page: 'home' };
  if (parts.length === 2 && ID.test(parts[1])) {
    if (parts[0] === 'places') return { page: 'place', id: Number(parts[1]) };
    if (parts[0] === 'things') return { page: 'thing', id: Number(parts[1]) };
  }
  if (parts.length === 1 && parts[0] === 'add') {
    const p = params.get('place') ?? '';
    return { page: 'add', placeId: ID.test(p) ? Number(p) : null };
  }
  if (parts.length === 1 && parts[0] === 'search') return { page: 'search', q: params.get('q') ?? '' };
  if (
    parts.length === 1 &&
    (parts[0] === 'tags' || parts[0] === 'due' || parts[0] === 'settings' || parts[0] === 'scan')
  )
    return { page: parts[0] };
  if (parts.length === 1 && parts[0] === 'labels') {
    const ids = (params.get('places') ?? '')
      .split(',')
      .filter((p) => ID.test(p))
      .map(Number);
    return {
      page: 'labels',
      ids: [...new Set(ids)].slice(0, 240),
      layout: params.get('layout') === 'large' ? 'large' : 'sheet',
    };
  }
  return { page: 'missing' };
}

export const href = {
  home: () => '#/',
  place: (id: number) => `#/places/${id}`,
  thing: (id: number) => `#/things/${id}`,
  add: (placeId?: number | null) => (placeId ? `#/add?place=${placeId}` : '#/add'),
  search: (q = '') => (q ? `#/search?q=${encodeURIComponent(q)}` : '#/search'),
  tags: () => '#/tags',
  due: () => '#/due',
  settings: () => '#/settings',
  scan: () => '#/scan',
  labels: (ids: number[], layout: LabelLayout = 'sheet') => `#/labels?places=${ids.join(',')}&layout=${layout}`,
};

class Router {
  view = $state<View>({ page: 'home' });

  constructor() {
    if (typeof window === 'undefined') return;
    this.view = parseHash(location.hash);
    window.addEventListener('hashchange', () => {
      this.view = parseHash(location.hash);
    });
  }

  go(to: string): void {
    location.hash = to;
  }

  // Changes the address without a new history entry (the search text as it is typed).
  replace(to: string): void {
    history.replaceState(history.state, '', to);
  }
}

export const router = new Router();
