import type { Reminder } from './api/bodies';
import { ApiError, call } from './api/http';
import { routes } from './api/routes';
import { runAll } from './bulk';

// Reminder dates between the pickers, the server and the person's calendar. The pickers give a
// wall-clock date and time in the browser's zone; the server takes RFC 3339 with an offset and
// answers "YYYY-MM-DD HH:MM:SS" in the zone of the Timezone header, which is the browser's own.

export const DEFAULT_TIME = '09:00';

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

// A local date ("2026-12-24") and time ("18:30", or '' for the default) as RFC 3339 with the
// browser's offset on that day; null when the date is not a date.
export function toRfc3339(date: string, time: string): string | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{2}):(\d{2})$/.exec(time || DEFAULT_TIME);
  if (!d || !t) return null;
  const at = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2]));
  if (Number.isNaN(at.getTime()) || at.getDate() !== Number(d[3])) return null;
  // A time that the clock skips (the spring change) moves on with the Date: its offset is read
  // from the same instant, so the text names the moment the Date holds.
  const off = -at.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  return (
    `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}` +
    `T${pad(at.getHours())}:${pad(at.getMinutes())}:00${sign}${pad(Math.floor(Math.abs(off) / 60))}:${pad(Math.abs(off) % 60)}`
  );
}

// The server's time text, read as a wall clock in the browser's zone.
export function fromServer(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(text);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
}

// The picker values of a server time: { date: 'YYYY-MM-DD', time: 'HH:MM' }.
export function pickerValues(text: string): { date: string; time: string } {
  const m = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})/.exec(text);
  return m ? { date: m[1], time: m[2] } : { date: '', time: '' };
}

// A due reminder put off: `days` after today, at the reminder's own time of day, so a 09:00
// reminder comes back at 09:00 (always later than now, since today itself is never chosen).
export function putOff(text: string, days: number, now = new Date()): string | null {
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  const date = `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
  return toRfc3339(date, pickerValues(text).time);
}

function icsDate(d: Date): string {
  return d
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d{3}Z$/, 'Z');
}

// TEXT values: backslash, semicolon, comma and line breaks are escaped.
function icsText(s: string): string {
  return s
    .replace(/\\/g, '\\\\')
    .replace(/;/g, '\\;')
    .replace(/,/g, '\\,')
    .replace(/\r\n|\r|\n/g, '\\n');
}

// Lines longer than 75 octets are folded: CRLF and a blank, never inside a UTF-8 sequence.
function fold(line: string): string {
  const enc = new TextEncoder();
  const out: string[] = [];
  let cur = '';
  let bytes = 0;
  for (const ch of line) {
    const n = enc.encode(ch).length;
    if (bytes + n > (out.length ? 74 : 75)) {
      out.push(cur);
      cur = '';
      bytes = 0;
    }
    cur += ch;
    bytes += n;
  }
  out.push(cur);
  return out.join('\r\n ');
}

export type IcsEvent = { thingId: number; title: string; description: string; start: Date; url: string; now?: Date };

// One calendar event of 30 minutes at the reminder's time, with an alarm at its start.
export function icsCalendar(e: IcsEvent): string {
  const end = new Date(e.start.getTime() + 30 * 60_000);
  const host = (() => {
    try {
      return new URL(e.url).host || 'quorvalent';
    } catch {
      return 'quorvalent';
    }
  })();
  const lines = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Quorvalent//Reminders//EN',
    'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH',
    'BEGIN:VEVENT',
    `UID:thing-${e.thingId}-reminder@${host}`,
    `DTSTAMP:${icsDate(e.now ?? new Date())}`,
    `DTSTART:${icsDate(e.start)}`,
    `DTEND:${icsDate(end)}`,
    `SUMMARY:${icsText(e.title)}`,
    ...(e.description ? [`DESCRIPTION:${icsText(e.description)}`] : []),
    `URL:${e.url}`,
    'BEGIN:VALARM',
    'ACTION:DISPLAY',
    `DESCRIPTION:${icsText(e.title)}`,
    'TRIGGER:PT0S',
    'END:VALARM',
    'END:VEVENT',
    'END:VCALENDAR',
  ];
  return lines.map(fold).join('\r\n') + '\r\n';
}

// Offers the text as a file download (made in the browser; nothing is sent anywhere).
export function download(name: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

// The reminder of a thing as a calendar file; `date` is the server's time text.
export function offerCalendar(
  thingId: number,
  title: string,
  description: string,
  date: string,
  thingUrl: string,
): void {
  const start = fromServer(date);
  if (!start) return;
  const url = new URL(thingUrl, location.href).href;
  download(`reminder-${thingId}.ics`, icsCalendar({ thingId, title, description, start, url }), 'text/calendar');
}

// The reminder date of each of the things that has one (the API lists only the past ones
// together, so each thing is asked); `progress` gets the share done, 0 to 1.
export async function readReminders(
  things: readonly { id: number; title: string }[],
  progress: (f: number) => void = () => {},
): Promise<Map<number, string>> {
  const reminders = new Map<number, string>();
  const result = await runAll(
    things,
    async (t) => {
      try {
        reminders.set(t.id, ((await call(routes.reminder, { thingId: t.id })) as Reminder).notification_date);
      } catch (e) {
        if (!(e instanceof ApiError && e.kind === 'not-found')) throw e;
      }
    },
    (p) => progress(p.total ? p.done / p.total : 1),
    6,
  );
  if (result.failed.length) throw result.failed[0].error;
  return reminders;
}
