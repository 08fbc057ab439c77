// The bodies of the API that the app sends and reads, declared once. The TypeScript types below are
// derived from these declarations, and e2e/contract.e2e.ts compares the same declarations with the
// API document that the server serves, so a changed body breaks that test instead of a page.
//
// A field is written as 'integer', 'string', the name of another body, NAME[] for a list, and any of
// these followed by '|null' where the server may send null (the document cannot say so; see
// corrections.ts).

// The thing's own keys; the thing with its tags carries the same keys at the same level.
const thing = {
  id: 'integer',
  place_id: 'integer',
  title: 'string',
  description: 'string',
  created_at: 'string',
  updated_at: 'string',
} as const;

export const bodies = {
  ErrorResponse: { error: 'string' },
  EmptyResponse: {},
  ValidateErrorResponse: { field: 'string', tag: 'string', value: 'string' },

  LoginRequest: { username: 'string', password: 'string' },
  LoginResponse: { token: 'string' },
  UserResponse: { username: 'string' },

  PlaceResponse: {
    id: 'integer',
    parent_id: 'integer|null',
    title: 'string',
    created_at: 'string',
    updated_at: 'string',
  },
  PlacesResponse: { places: 'PlaceResponse[]' },
  PlaceTree: { place: 'PlaceResponse', nested: 'PlaceTree[]|null' },
  PlaceTreeResponse: { places: 'PlaceTree[]|null' },
  PlaceCountResponse: { place_id: 'integer', parent_id: 'integer|null', things: 'integer', subtree_things: 'integer' },
  TagCountResponse: { tag_id: 'integer', things: 'integer' },
  PlaceCountsResponse: { place_id: 'integer', things: 'integer', places: 'PlaceCountResponse[]', tags: 'TagCountResponse[]' },
  AddPlaceRequest: { parent_id: 'integer|null', title: 'string' },
  UpdatePlaceRequest: { parent_id: 'integer|null', title: 'string' },

  ThingResponse: thing,
  ThingsResponse: { things: 'ThingResponse[]' },
  ThingExtResponse: { ...thing, tags: 'TagResponse[]|null' },
  ThingsExtResponse: { things: 'ThingExtResponse[]' },
  AddThingRequest: { place_id: 'integer', title: 'string', description: 'string' },
  UpdateThingRequest: { place_id: 'integer', title: 'string', description: 'string' },

  TagResponse: { id: 'integer', title: 'string', style: 'string', created_at: 'string', updated_at: 'string' },
  TagsResponse: { tags: 'TagResponse[]' },
  AddTagRequest: { title: 'string', style: 'string' },
  UpdateTagRequest: { title: 'string', style: 'string' },

  // A reminder is named by its thing: "id" is the thing's id.
  ThingNotificationResponse: { id: 'integer', notification_date: 'string', created_at: 'string', updated_at: 'string' },
  ThingNotificationExtResponse: {
    thing_id: 'integer',
    place_id: 'integer',
    thing_title: 'string',
    place_title: 'string',
    notification_date: 'string',
    created_at: 'string',
    updated_at: 'string',
  },
  ThingNotificationsExtResponse: { notifications: 'ThingNotificationExtResponse[]' },
  AddThingNotificationRequest: { thing_id: 'integer', notification_date: 'string' },
  UpdateThingNotificationRequest: { notification_date: 'string' },

  AddUserRequest: { username: 'string', password: 'string' },
  UpdateUserRequest: { username: 'string', password: 'string', current_password: 'string' },

  ImageResponse: {
    id: 'integer',
    image: 'string',
    place_id: 'integer|null',
    thing_id: 'integer|null',
    created_at: 'string',
  },
  ImagesResponse: { images: 'ImageResponse[]' },
} as const;

export type BodyName = keyof typeof bodies;

type FieldType<S> = S extends `${infer T}|null`
  ? FieldType<T> | null
  : S extends `${infer T}[]`
    ? FieldType<T>[]
    : S extends 'integer'
      ? number
      : S extends 'string'
        ? string
        : S extends BodyName
          ? Body<S>
          : never;

export type Body<N extends BodyName> = { -readonly [K in keyof (typeof bodies)[N]]: FieldType<(typeof bodies)[N][K]> };

export type Place = Body<'PlaceResponse'>;
export type PlaceTree = Body<'PlaceTree'>;
export type Thing = Body<'ThingResponse'>;
export type ThingExt = Body<'ThingExtResponse'>;
export type Tag = Body<'TagResponse'>;
export type Image = Body<'ImageResponse'>;
export type Reminder = Body<'ThingNotificationResponse'>;
export type DueReminder = Body<'ThingNotificationExtResponse'>;
export type ValidationFailure = Body<'ValidateErrorResponse'>;
