// What a person reads when something fails: what happened and what they can do. The server's own
// texts (database errors, "sql: no rows ...") never reach the page; they go to the console.
import { ApiError } from './api/http';
import { ShrinkError } from './shrink';

export type Problem = { message: string; retry: boolean };

export function describe(error: unknown, what = 'This'): Problem {
  if (error instanceof ShrinkError) return { message: error.message, retry: false };
  if (!(error instanceof ApiError)) {
    console.error(error);
    return { message: 'Something went wrong in the page. Reload it and try again.', retry: true };
  }
  if (error.detail) console.warn(`server said: ${error.detail}`);
  switch (error.kind) {
    case 'offline':
      return { message: 'The server cannot be reached. Check the connection, then try again.', retry: true };
    case 'signed-out':
      return { message: 'Your session has ended. Sign in again.', retry: false };
    case 'refused':
      return { message: 'The user name or the password is wrong.', retry: false };
    case 'not-found':
      return { message: `${what} does not exist (any more). It may have been deleted.`, retry: false };
    case 'too-large':
      return { message: 'This is larger than the server accepts (4 MB).', retry: false };
    case 'invalid':
      return { message: `The server did not accept this. Check what you entered and try again.`, retry: false };
    case 'server':
      return { message: 'The server could not do this just now. Try again in a moment.', retry: true };
  }
}
