import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import { household } from '../test/household';
import { countThings, indexTree } from '../lib/tree';
import TreeOutline from './TreeOutline.svelte';

describe('the place outline', () => {
  const index = indexTree(household);
  const counts = countThings(
    index,
    [3, 3, 2, 4, 6].map((place_id) => ({ place_id })),
  );
  const shown = () =>
    within(screen.getByRole('list', { name: 'Places' }))
      .getAllByRole('link')
      .map((a) => a.textContent);

  it('opens and closes places and shows the count of each subtree', async () => {
    render(TreeOutline, { index, counts });
    expect(shown()).toEqual(['Garage', 'Kitchen', 'Living room']);
    const room = screen.getByRole('button', { name: 'Open Living room' });
    expect(room.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(room);
    expect(room.getAttribute('aria-expanded')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Open Cupboard' }));
    expect(shown()).toEqual(['Garage', 'Kitchen', 'Living room', 'Cupboard', 'Box', 'Shelf']);
    const row = (title: string) => screen.getByRole('link', { name: title }).closest('li')!;
    expect(row('Living room').textContent).toContain('4 things');
    expect(row('Box').textContent).toContain('2 things');
    expect(row('Shelf').textContent).toContain('1 thing');
    expect(row('Garage').textContent).toContain('0 things');
    await fireEvent.click(screen.getByRole('button', { name: 'Close Living room' }));
    expect(shown()).toEqual(['Garage', 'Kitchen', 'Living room']);
    await fireEvent.click(screen.getByRole('button', { name: 'Open all' }));
    expect(shown()).toHaveLength(7);
  });

  it('shows no counts until they are known', () => {
    render(TreeOutline, { index, counts: null });
    expect(screen.queryByText(/things?$/)).toBeNull();
  });
});
