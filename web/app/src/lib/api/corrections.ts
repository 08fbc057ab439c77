// What the API document (Swagger 2.0) cannot say, or says otherwise than the server answers. The
// contract test (e2e/contract.e2e.ts) applies these before it compares bodies.ts and routes.ts
// with the served document; anything else that differs fails it.

// Fields that the server sends as null (Swagger 2.0 has no null).
export const nullable = new Set([
  'PlaceResponse.parent_id', // a top-level place
  'PlaceTree.nested', // a place without nested places
  'PlaceTreeResponse.places', // no places at all
  'PlaceCountResponse.parent_id', // a top-level place
  'ThingExtResponse.tags', // a thing without tags
  'ImageResponse.place_id', // a thing's photo
  'ImageResponse.thing_id', // a place's photo
  'AddPlaceRequest.parent_id', // absent or null: a top-level place
  'UpdatePlaceRequest.parent_id',
]);

// Answers the document names wrongly, by "METHOD path": the search answers a list of things.
export const responses: Record<string, string> = {
  'GET /api/v1/things/search/{search}': 'ThingsResponse',
};

// Bodies the document does not define, with the bodies of the document they are made of.
export const undocumented: Record<string, { madeOf: string[] }> = {
  ThingsResponse: { madeOf: ['ThingResponse'] },
  // A validation failure answers 400 with an array of these; the document names ErrorResponse.
  ValidateErrorResponse: { madeOf: [] },
};
