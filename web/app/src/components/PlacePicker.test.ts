import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { household, place } from '../test/household';
import { indexTree } from '../lib/tree';
import PlacePicker from './PlacePicker.svelte';

describe('the move picker', () => {
  async function open(moving: number | null, current: number | null) {
    const onpick = vi.fn();
    const { component } = render(PlacePicker, {
      index: indexTree(household),
      moving,
      current,
      heading: 'Move to',
      onpick,
    });
    component.open();
    await tick();
    const button = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });
    return { onpick, button };
  }

  it('cannot choose the place itself or a place below it, and says why', async () => {
    const { onpick, button } = await open(1, null); // Living room
    expect((button('Living room') as HTMLButtonElement).disabled).toBe(true);
    expect(button('Living room').textContent).toContain('this place itself');
    for (const below of ['Cupboard', 'Box', 'Shelf']) {
      expect((button(below) as HTMLButtonElement).disabled).toBe(true);
      expect(button(below).textContent).toContain('inside this place');
    }
    expect((button('Top level') as HTMLButtonElement).disabled).toBe(true); // it is there already
    await fireEvent.click(button('Box'));
    expect(onpick).not.toHaveBeenCalled();
    await fireEvent.click(button('Drawer'));
    expect(onpick).toHaveBeenCalledWith(6);
  });

  it('moves a nested place to the top level', async () => {
    const { onpick, button } = await open(3, 2); // Box, in Cupboard
    await fireEvent.click(button('Top level'));
    expect(onpick).toHaveBeenCalledWith(null);
  });

  it.each([
    ['dr', ['Drawer']],
    ['DRAW', ['Drawer']],
    // ё and е are one letter to the search, and so here
    ['елочные', ['Ёлочные игрушки']],
    ['ЁЛОЧ', ['Ёлочные игрушки']],
  ])('narrows the list to the places whose name holds %s', async (text, found) => {
    const tree = [...household, { place: place(8, 'Ёлочные игрушки', null), nested: null }];
    render(PlacePicker, { index: indexTree(tree), current: 3, heading: 'Move to', onpick: vi.fn() }).component.open();
    await tick();
    await fireEvent.input(screen.getByLabelText('Find a place'), { target: { value: text } });
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual([...found, 'Cancel']);
  });
});
