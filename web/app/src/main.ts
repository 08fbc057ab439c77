import { mount } from 'svelte';
import App from './App.svelte';
// The colours are set before the first paint, so a dark system never sees a light flash.
import './lib/theme.svelte';
import './app.css';

mount(App, { target: document.getElementById('app')! });
