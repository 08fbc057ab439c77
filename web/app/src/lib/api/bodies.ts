// The bodies of the API that the app sends and reads. Their declarations (generated.ts) are made
// at build time from the API document, itself made from the server's route table and its bodies'
// field lists; the TypeScript types below are derived from them. e2e/contract.e2e.ts checks the
// generated file against the document the server serves, and the server's answers against both.
import { bodies } from './generated';

export { bodies };

export type BodyName = keyof typeof bodies;

type FieldType<S> = S extends `${infer T}|null`
  ? FieldType<T> | null
  : S extends `${infer T}[]`
    ? FieldType<T>[]
    : S extends 'integer'
      ? number
      : S extends 'number'
        ? number
        : S extends 'boolean'
          ? boolean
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
export type FoundThing = Body<'SearchThingResponse'>;
export type Found = Body<'SearchResponse'>;
export type Tag = Body<'TagResponse'>;
export type Image = Body<'ImageResponse'>;
export type Reminder = Body<'ThingNotificationResponse'>;
export type DueReminder = Body<'ThingNotificationExtResponse'>;
export type ValidationFailure = Body<'ValidateErrorResponse'>;
