// Light or dark: the system's setting until the person picks one in the settings; the pick is
// remembered in localStorage. The resolved scheme is set as data-theme on the root element.
export const THEMES = ['system', 'light', 'dark'] as const;
export type Theme = (typeof THEMES)[number];
const KEY = 'quorvalent.theme';

class ThemeChoice {
  choice = $state<Theme>('system');
  #media: MediaQueryList | null = null;

  constructor() {
    if (typeof window === 'undefined') return;
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(KEY);
    } catch {
      stored = null;
    }
    this.choice = (THEMES as readonly string[]).includes(stored ?? '') ? (stored as Theme) : 'system';
    this.#media = window.matchMedia?.('(prefers-color-scheme: dark)') ?? null;
    this.#media?.addEventListener('change', () => this.#apply());
    this.#apply();
  }

  set(theme: Theme): void {
    this.choice = theme;
    try {
      localStorage.setItem(KEY, theme);
    } catch {
      // not remembered: the choice lasts as long as the page
    }
    this.#apply();
  }

  #apply(): void {
    const dark = this.choice === 'dark' || (this.choice === 'system' && !!this.#media?.matches);
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  }
}

export const theme = new ThemeChoice();
