// Every API route the app calls: method, path and bodies. Pages call them through call() of
// http.ts, e.g. call(routes.updatePlace, { placeId: 5 }, { title, parent_id }); the upload goes
// through upload.ts. e2e/contract.e2e.ts checks this table against the served API document.
import type { BodyName } from './bodies';

export type Route = {
  readonly method: 'GET' | 'POST' | 'PUT' | 'DELETE';
  readonly path: string;
  readonly request?: BodyName;
  readonly response: BodyName;
  // multipart form fields instead of a JSON body
  readonly form?: readonly string[];
  // the sign-in: its 403 means a wrong name or password
  readonly signIn?: true;
  // checks the current password: its 403 without a text means that password is wrong (a refused
  // token always comes with the token check's text)
  readonly checksPassword?: true;
};

export const routes = {
  login: { method: 'POST', path: '/api/v1/auth/login', request: 'LoginRequest', response: 'LoginResponse', signIn: true },

  placeTree: { method: 'GET', path: '/api/v1/places/tree', response: 'PlaceTreeResponse' },
  placeCounts: { method: 'GET', path: '/api/v1/places/{placeId}/counts', response: 'PlaceCountsResponse' },
  addPlace: { method: 'POST', path: '/api/v1/places', request: 'AddPlaceRequest', response: 'PlaceResponse' },
  updatePlace: { method: 'PUT', path: '/api/v1/places/{placeId}', request: 'UpdatePlaceRequest', response: 'PlaceResponse' },
  deletePlace: { method: 'DELETE', path: '/api/v1/places/{placeId}', response: 'EmptyResponse' },

  thing: { method: 'GET', path: '/api/v1/things/{thingId}', response: 'ThingResponse' },
  placeThings: { method: 'GET', path: '/api/v1/things/place/{placeId}', response: 'ThingsExtResponse' },
  searchThings: { method: 'GET', path: '/api/v1/things/search/{search}', response: 'ThingsResponse' },
  addThing: { method: 'POST', path: '/api/v1/things', request: 'AddThingRequest', response: 'ThingResponse' },
  updateThing: { method: 'PUT', path: '/api/v1/things/{thingId}', request: 'UpdateThingRequest', response: 'ThingResponse' },
  deleteThing: { method: 'DELETE', path: '/api/v1/things/{thingId}', response: 'EmptyResponse' },

  tags: { method: 'GET', path: '/api/v1/tags', response: 'TagsResponse' },
  thingTags: { method: 'GET', path: '/api/v1/tags/thing/{thingId}', response: 'TagsResponse' },
  addTag: { method: 'POST', path: '/api/v1/tags', request: 'AddTagRequest', response: 'TagResponse' },
  updateTag: { method: 'PUT', path: '/api/v1/tags/{tagId}', request: 'UpdateTagRequest', response: 'TagResponse' },
  deleteTag: { method: 'DELETE', path: '/api/v1/tags/{tagId}', response: 'EmptyResponse' },
  addThingTag: { method: 'POST', path: '/api/v1/tags/{tagId}/thing/{thingId}', response: 'TagResponse' },
  deleteThingTag: { method: 'DELETE', path: '/api/v1/tags/{tagId}/thing/{thingId}', response: 'EmptyResponse' },

  reminder: { method: 'GET', path: '/api/v1/things/notifications/{thingId}', response: 'ThingNotificationResponse' },
  dueReminders: { method: 'GET', path: '/api/v1/things/notifications/expired', response: 'ThingNotificationsExtResponse' },
  addReminder: {
    method: 'POST',
    path: '/api/v1/things/notifications',
    request: 'AddThingNotificationRequest',
    response: 'ThingNotificationResponse',
  },
  updateReminder: {
    method: 'PUT',
    path: '/api/v1/things/notifications/{thingId}',
    request: 'UpdateThingNotificationRequest',
    response: 'ThingNotificationResponse',
  },
  deleteReminder: { method: 'DELETE', path: '/api/v1/things/notifications/{thingId}', response: 'EmptyResponse' },

  addUser: { method: 'POST', path: '/api/v1/users', request: 'AddUserRequest', response: 'EmptyResponse' },
  updateUser: { method: 'PUT', path: '/api/v1/users', request: 'UpdateUserRequest', response: 'EmptyResponse', checksPassword: true },

  placeImages: { method: 'GET', path: '/api/v1/images/place/{placeId}', response: 'ImagesResponse' },
  thingImages: { method: 'GET', path: '/api/v1/images/thing/{thingId}', response: 'ImagesResponse' },
  addImages: { method: 'POST', path: '/api/v1/images', form: ['place_id', 'thing_id', 'files'], response: 'EmptyResponse' },
  deletePlaceImage: { method: 'DELETE', path: '/api/v1/images/place/{imageId}', response: 'EmptyResponse' },
  deleteThingImage: { method: 'DELETE', path: '/api/v1/images/thing/{imageId}', response: 'EmptyResponse' },
} as const satisfies Record<string, Route>;
