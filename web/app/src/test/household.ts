// A small tree as GET /api/v1/places/tree answers it:
//   Living room (1) > Cupboard (2) > Box (3); Living room > Shelf (4); Kitchen (5) > Drawer (6); Garage (7)
import type { Place, PlaceTree, Tag, ThingExt } from '../lib/api/bodies';

export function place(id: number, title: string, parent_id: number | null): Place {
  return { id, title, parent_id, created_at: '2024-02-03 09:05:07', updated_at: '2024-02-03 09:05:07' };
}

const node = (p: Place, nested: PlaceTree[] | null = null): PlaceTree => ({ place: p, nested });

export const household: PlaceTree[] = [
  node(place(7, 'Garage', null)),
  node(place(5, 'Kitchen', null), [node(place(6, 'Drawer', 5))]),
  node(place(1, 'Living room', null), [
    node(place(2, 'Cupboard', 1), [node(place(3, 'Box', 2))]),
    node(place(4, 'Shelf', 1)),
  ]),
];

export const tag = (id: number, title: string): Tag => ({ id, title, style: 'red', created_at: '', updated_at: '' });

export const thing = (
  id: number,
  place_id: number,
  title: string,
  description = '',
  tags: Tag[] | null = null,
): ThingExt => ({
  id,
  place_id,
  title,
  description,
  created_at: '',
  updated_at: '',
  tags,
});
