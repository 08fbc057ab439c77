// Every API route: method, path and bodies, generated at build time (generated.ts) from the API
// document, itself made from the server's route table; each route is named by its operation id.
// Pages call them through call() of http.ts, e.g. call(routes.updatePlace, { placeId: 5 },
// { title, parent_id }); the upload goes through upload.ts.
import type { BodyName } from './bodies';
import { routes as generated } from './generated';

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

export const routes = generated satisfies Record<string, Route>;
