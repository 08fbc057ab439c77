import { mount } from 'svelte';
import App from './App.svelte';
// The colours are set before the first paint, so a dark system never sees a light flash.
import './lib/theme.svelte';
import './app.css';
import { refreshTimeZone } from './lib/api/http';

mount(App, { target: document.getElementById('app')! });

// The remembered time zone is checked whenever the page goes to the background (lib/api/http.ts).
document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && refreshTimeZone());

// The service worker keeps the app and what it read, for reading without a network (src/sw.js).
if ('serviceWorker' in navigator && import.meta.env.PROD)
  void navigator.serviceWorker.register('/sw.js').catch(() => {});
