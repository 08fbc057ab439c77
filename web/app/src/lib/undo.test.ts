import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import UndoBar from '../components/UndoBar.svelte';
import { Undo } from './undo.svelte';

describe('the undo timer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const undo = new Undo(5_000);
    render(UndoBar, { undo });
    const sent: string[] = [];
    const change = (text: string, things: number[], failed = '') => ({
      text,
      things,
      send: vi.fn(async () => (sent.push(text), failed)),
      after: vi.fn(),
    });
    return { undo, sent, change };
  }

  it('sends a change only when its time has passed, and hides its things until then', async () => {
    const { undo, sent, change } = setup();
    const c = change('“Vase” deleted', [4]);
    undo.add(c);
    flushSync();
    expect(screen.getByRole('status').textContent).toContain('“Vase” deleted');
    expect(undo.hiddenThings.has(4)).toBe(true);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(['“Vase” deleted']);
    expect(c.after).toHaveBeenCalledOnce();
    expect(undo.hiddenThings.has(4)).toBe(false);
    flushSync();
    expect(screen.queryByRole('button', { name: /Undo/ })).toBeNull();
  });

  it('Undo takes back one change without sending it; the others keep their own time', async () => {
    const { undo, sent, change } = setup();
    undo.add(change('first', [1]));
    await vi.advanceTimersByTimeAsync(2_000);
    undo.add(change('second', [2]));
    flushSync();
    await fireEvent.click(screen.getByRole('button', { name: 'Undo: first' }));
    expect(undo.hiddenThings.has(1)).toBe(false);
    expect(undo.hiddenThings.has(2)).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent).toEqual(['second']);
  });

  it('leaving the page sends every waiting change at once, and each only once', async () => {
    const { undo, sent, change } = setup();
    undo.add(change('a', [1]));
    undo.add(change('b', [2]));
    await undo.flush();
    expect(sent).toEqual(['a', 'b']);
    await vi.advanceTimersByTimeAsync(10_000);
    await undo.flush();
    expect(sent).toEqual(['a', 'b']);
  });

  it('a change that failed says so until it is closed, and its things show again', async () => {
    const { undo, change } = setup();
    const c = change('“Vase” deleted', [4], 'The server could not do this just now.');
    c.send.mockRejectedValueOnce(new Error('network down'));
    undo.add(c);
    await vi.advanceTimersByTimeAsync(5_000);
    flushSync();
    expect(screen.getByRole('alert').textContent).toContain('“Vase” deleted: not done. network down');
    expect(undo.hiddenThings.has(4)).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a waiting change is written down until it is sent or undone, and what a gone page left is sent later', async () => {
    localStorage.clear();
    const { undo, change } = setup();
    const written = () =>
      JSON.parse(localStorage.getItem('quorvalent.waiting') ?? '[]').map((w: { paths: string[] }) => w.paths);
    const a = undo.add({ ...change('a', [1]), paths: ['/api/v1/things/1'] });
    undo.add({ ...change('b', [2]), paths: ['/api/v1/things/2', '/api/v1/things/notifications/2'] });
    expect(written()).toEqual([['/api/v1/things/1'], ['/api/v1/things/2', '/api/v1/things/notifications/2']]);
    undo.undo(a);
    expect(written()).toEqual([['/api/v1/things/2', '/api/v1/things/notifications/2']]);

    // A new page: its own waiting changes and those still within their time are left alone; of a
    // due one, what got no answer stays; an address that no change of the app makes is dropped.
    const left = JSON.parse(localStorage.getItem('quorvalent.waiting')!);
    localStorage.setItem(
      'quorvalent.waiting',
      JSON.stringify([
        ...left,
        { key: 'gone', paths: ['/api/v1/things/7', '/api/v1/things/8'], dueAt: Date.now() - 1 },
        { key: 'soon', paths: ['/api/v1/things/9'], dueAt: Date.now() + 60_000 },
        { key: 'bad', paths: ['/api/v1/places/1'], dueAt: 0 },
      ]),
    );
    const sent: string[] = [];
    await new Undo(5_000).replay(async (path) => (sent.push(path), path !== '/api/v1/things/8'), Date.now() + 10_000);
    expect(sent).toEqual([
      '/api/v1/things/2',
      '/api/v1/things/notifications/2',
      '/api/v1/things/7',
      '/api/v1/things/8',
    ]);
    expect(written()).toEqual([['/api/v1/things/8'], ['/api/v1/things/9']]);
    sent.length = 0;
    await undo.replay(async (path) => (sent.push(path), true), Date.now() + 120_000);
    expect(sent).toEqual(['/api/v1/things/8', '/api/v1/things/9']);
    expect(written()).toEqual([]);
  });
});
