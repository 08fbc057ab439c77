// The app's routes and bodies (src/lib/api, generated at build time from the API document) against
// the document that the server serves at /docs/doc.json, and against the server's real answers:
// a stale generated file, or a generator that drops a path, a method, a path parameter, a form
// field, a body key or a null, fails here.
import { expect, test } from '@playwright/test';
import { bodies, type BodyName } from '../src/lib/api/bodies';
import { routes } from '../src/lib/api/routes';

type Schema = {
  type?: string;
  $ref?: string;
  items?: Schema;
  properties?: Record<string, Schema>;
  'x-nullable'?: boolean;
};
type Operation = {
  parameters?: { name: string; in: string; schema?: Schema }[];
  responses: Record<string, { schema?: Schema }>;
};
type Doc = { paths: Record<string, Record<string, Operation>>; definitions: Record<string, Schema> };

const refName = (s: Schema | undefined) => s?.$ref?.replace('#/definitions/dto.', '');

// The one document, read once for the file (the tests run once per browser project).
let doc: Doc;
test.beforeAll(async ({ request }) => {
  const r = await request.get('/docs/doc.json');
  expect(r.status()).toBe(200);
  doc = await r.json();
});

// What one of our field declarations says, as the document would say it.
function expectedSchema(decl: string): string {
  const nullable = decl.endsWith('|null');
  const d = nullable ? decl.slice(0, -'|null'.length) : decl;
  return (d.endsWith('[]') ? `array of ${d.slice(0, -2)}` : d) + (nullable ? ' or null' : '');
}

function documentedSchema(s: Schema): string {
  const t = s.type === 'array' ? `array of ${s.items?.type ?? refName(s.items)}` : (s.type ?? refName(s) ?? '?');
  return t + (s['x-nullable'] ? ' or null' : '');
}

// Compares a body and every body it refers to with the document's definitions.
function compareBody(name: string, seen = new Set<string>()): void {
  if (seen.has(name)) return;
  seen.add(name);
  const ours = bodies[name as BodyName] as Record<string, string>;
  expect(ours, `body ${name} is declared in bodies.ts`).toBeDefined();
  const theirs = doc.definitions[`dto.${name}`];
  expect(theirs, `dto.${name} is in the document`).toBeDefined();
  const props = theirs.properties ?? {};
  expect(Object.keys(ours).sort(), `keys of ${name}`).toEqual(Object.keys(props).sort());
  for (const [key, decl] of Object.entries(ours)) {
    expect(expectedSchema(decl), `${name}.${key}`).toBe(documentedSchema(props[key]));
    const inner = decl.replace('|null', '').replace('[]', '');
    if (inner in bodies) compareBody(inner, seen);
  }
}

test('every route the app calls is in the document with the same parameters and bodies', () => {
  for (const [name, route] of Object.entries(routes)) {
    const op = doc.paths[route.path]?.[route.method.toLowerCase()];
    expect(op, `${name}: ${route.method} ${route.path} is in the document`).toBeDefined();
    const params = op.parameters ?? [];
    const inPath = [...route.path.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);
    expect(
      params
        .filter((p) => p.in === 'path')
        .map((p) => p.name)
        .sort(),
      `${name}: path parameters`,
    ).toEqual(inPath.sort());
    const body = params.find((p) => p.in === 'body');
    const request = 'request' in route ? route.request : undefined;
    expect(refName(body?.schema), `${name}: request body`).toBe(request);
    if (request) compareBody(request);
    const form = 'form' in route ? [...route.form] : [];
    expect(
      params
        .filter((p) => p.in === 'formData')
        .map((p) => p.name)
        .sort(),
      `${name}: form fields`,
    ).toEqual(form.sort());
    expect(refName(op.responses['200']?.schema), `${name}: answer`).toBe(route.response);
    compareBody(route.response);
  }
});

test('the document has no operation that the generated table lacks', () => {
  const ours = new Set(Object.values(routes).map((r) => `${r.method} ${r.path}`));
  for (const [path, ops] of Object.entries(doc.paths))
    for (const method of Object.keys(ops))
      expect(ours.has(`${method.toUpperCase()} ${path}`), `${method} ${path}`).toBe(true);
});

test('the answers carry exactly the declared keys', async ({ request }) => {
  // The document is one side; what the server answers is the other. A thing with a tag and a photo
  // shows the nullable fields both ways.
  const login = await request.post(routes.login.path, {
    data: { username: process.env.E2E_USER, password: process.env.E2E_PASSWORD },
  });
  const headers = { Authorization: `Bearer ${(await login.json()).token}` };
  const get = async (path: string) => (await request.get(path, { headers })).json();
  const tree = await get(routes.placeTree.path);
  const keys = (o: object) => Object.keys(o).sort();
  const decl = (n: BodyName) => Object.keys(bodies[n]).sort();
  expect(keys(tree)).toEqual(decl('PlaceTreeResponse'));
  expect(keys(tree.places[0])).toEqual(decl('PlaceTree'));
  expect(keys(tree.places[0].place)).toEqual(decl('PlaceResponse'));
  const roomId = tree.places.find((t: { place: { title: string } }) => t.place.title === 'Living room').place.id;
  const things = await get(routes.placeThings.path.replace('{placeId}', roomId));
  for (const t of things.things) expect(keys(t)).toEqual(decl('ThingExtResponse'));
  const counts = await get(routes.placeCounts.path.replace('{placeId}', roomId));
  expect(keys(counts)).toEqual(decl('PlaceCountsResponse'));
  expect(keys(await get(routes.counts.path))).toEqual(decl('CountsResponse'));
  expect(keys(counts.places[0])).toEqual(decl('PlaceCountResponse'));
  expect(keys(counts.tags[0])).toEqual(decl('TagCountResponse'));
  const images = await get(routes.placeImages.path.replace('{id}', roomId));
  expect(keys(images.images[0])).toEqual(decl('ImageResponse'));
  const found = await get(routes.searchThings.path.replace('{search}', 'batteries'));
  expect(keys(found)).toEqual(decl('ThingsResponse'));
  expect(keys(found.things[0])).toEqual(decl('ThingResponse'));
});
