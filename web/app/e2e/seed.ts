// The household every browser test starts from, added through the API as the first user of each
// server (one per worker, e2e/servers.ts):
//   Living room > Cupboard > Box, Living room > Shelf, Kitchen > Drawer, Garage
// with tagged things in them and one photo of the living room.
import { request } from '@playwright/test';
import { servers } from './servers';
import { password, user } from './support';

export const PNG_1PX = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

export default async function seedAll(): Promise<void> {
  const bases = servers().map((s) => s.url);
  if (bases.length === 0 && process.env.E2E_BASE_URL) bases.push(process.env.E2E_BASE_URL);
  if (bases.length === 0) throw new Error('E2E_SERVERS is not set: run the tests through e2e/run.sh');
  await Promise.all(bases.map(seed));
}

async function seed(base: string): Promise<void> {
  const ctx = await request.newContext({ baseURL: base });
  const login = await ctx.post('/api/v1/auth/login', { data: { username: user, password } });
  if (login.status() !== 200) throw new Error(`sign-in of the seed failed: ${login.status()}`);
  const headers = { Authorization: `Bearer ${(await login.json()).token}` };
  const post = async (path: string, data: unknown) => {
    const r = await ctx.post(path, { data, headers });
    if (r.status() !== 200) throw new Error(`${path}: ${r.status()} ${await r.text()}`);
    return r.json();
  };
  const place = async (title: string, parent: number | null = null) =>
    (await post('/api/v1/places', { title, parent_id: parent })).id as number;
  const room = await place('Living room');
  const cupboard = await place('Cupboard', room);
  const box = await place('Box', cupboard);
  const shelf = await place('Shelf', room);
  const kitchen = await place('Kitchen');
  const drawer = await place('Drawer', kitchen);
  await place('Garage');
  const tags: Record<string, number> = {};
  for (const [title, style] of [
    ['Tools', 'steelblue'],
    ['Camping', 'seagreen'],
    ['Fragile', 'firebrick'],
  ])
    tags[title] = (await post('/api/v1/tags', { title, style })).id;
  const things: [number, string, string, string[]][] = [
    [box, 'Spare batteries', 'AA and AAA, about twenty', ['Tools']],
    [box, 'Tent pegs', 'Steel, in a bag', ['Camping']],
    [cupboard, 'Sewing kit', '', []],
    [shelf, 'Vase', 'Blue glass', ['Fragile']],
    [drawer, 'Scissors', 'Large, for paper', ['Tools']],
  ];
  for (const [placeId, title, description, tagTitles] of things) {
    const t = await post('/api/v1/things', { place_id: placeId, title, description });
    for (const tt of tagTitles) await post(`/api/v1/tags/${tags[tt]}/thing/${t.id}`, {});
  }
  const up = await ctx.post('/api/v1/images', {
    headers,
    multipart: { place_id: String(room), files: { name: 'room.png', mimeType: 'image/png', buffer: PNG_1PX } },
  });
  if (up.status() !== 200) throw new Error(`photo upload of the seed failed: ${up.status()}`);
  await ctx.dispose();
}
