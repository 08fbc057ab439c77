// What a person reads when something fails: what happened and what they can do. The server's own
// texts (database errors, "sql: no rows ...") never reach the page; they go to the console.
import { ApiError } from './api/http';
import { ShrinkError } from './shrink';
import { t } from './i18n.svelte';
import type { Subject } from './messages/en';

export type Problem = { message: string; retry: boolean };

export function describe(error: unknown, what: Subject = 'it'): Problem {
  if (error instanceof ShrinkError) return { message: error.message, retry: false };
  if (!(error instanceof ApiError)) {
    console.error(error);
    return { message: t('err.page'), retry: true };
  }
  if (error.detail) console.warn(`server said: ${error.detail}`);
  switch (error.kind) {
    case 'offline':
      return { message: t('err.offline'), retry: true };
    case 'read-only':
      return { message: t('err.readOnly'), retry: false };
    case 'signed-out':
      return { message: t('err.signedOut'), retry: false };
    case 'refused':
      return { message: t('err.refused'), retry: false };
    case 'not-found':
      return { message: t('err.notFound', what), retry: false };
    case 'too-large':
      return { message: t('err.tooLarge'), retry: false };
    case 'invalid':
      return { message: t('err.invalid'), retry: false };
    case 'server':
      return { message: t('err.server'), retry: true };
  }
}
