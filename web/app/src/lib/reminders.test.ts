import { describe, expect, it } from 'vitest';
import { fromServer, icsCalendar, pickerValues, putOff, toRfc3339 } from './reminders';

// TZ is fixed per process; Europe/Berlin has an offset that changes over the year.
process.env.TZ = 'Europe/Berlin';

describe('the date of a reminder', () => {
  it.each([
    ['2026-12-24', '18:30', '2026-12-24T18:30:00+01:00'],
    ['2026-07-01', '', '2026-07-01T09:00:00+02:00'], // a date alone means 09:00 local
    ['2026-03-29', '02:30', '2026-03-29T03:30:00+02:00'], // skipped by the clock: the moment after
    ['2026-02-30', '10:00', null],
    ['24.12.2026', '10:00', null],
    ['2026-12-24', '25:00', null],
    ['', '', null],
  ])('%s %s is sent as %s', (date, time, sent) => {
    expect(toRfc3339(date, time)).toBe(sent);
  });

  it("reads the server's text back into the pickers and as an instant", () => {
    expect(pickerValues('2026-12-24 18:30:00')).toEqual({ date: '2026-12-24', time: '18:30' });
    expect(fromServer('2026-12-24 18:30:00')!.toISOString()).toBe('2026-12-24T17:30:00.000Z');
    expect(fromServer('yesterday')).toBeNull();
  });

  it.each([
    ['a day, at its own time', '2026-03-01 18:30:00', 1, '2026-12-22T18:30:00+01:00'],
    ['a week, over the year end', '2025-01-05 07:15:00', 7, '2026-12-28T07:15:00+01:00'],
    ['a day, past a month end', '2026-12-01 09:00:00', 11, '2027-01-01T09:00:00+01:00'],
  ])('put off by %s', (_, text, days, sent) => {
    expect(putOff(text, days, new Date(2026, 11, 21, 23, 50))).toBe(sent);
  });
});

describe('the calendar file of a reminder', () => {
  const event = {
    thingId: 7,
    title: 'Winter tyres; check pressure, both',
    description: 'Line one\nLine two \\ end',
    start: new Date('2026-11-01T08:00:00Z'),
    url: 'https://home.example/#/things/7',
    now: new Date('2026-10-01T12:00:00Z'),
  };

  it('is one event in UTC with the texts escaped and CRLF line ends', () => {
    const ics = icsCalendar(event);
    expect(ics.endsWith('\r\n')).toBe(true);
    expect(ics.split('\r\n').some((l) => l.includes('\n'))).toBe(false);
    const lines = ics.replace(/\r\n /g, '').split('\r\n');
    expect(lines).toContain('DTSTART:20261101T080000Z');
    expect(lines).toContain('DTEND:20261101T083000Z');
    expect(lines).toContain('DTSTAMP:20261001T120000Z');
    expect(lines).toContain('SUMMARY:Winter tyres\\; check pressure\\, both');
    expect(lines).toContain('DESCRIPTION:Line one\\nLine two \\\\ end');
    expect(lines).toContain('UID:thing-7-reminder@home.example');
    expect(lines).toContain('URL:https://home.example/#/things/7');
    expect(lines.filter((l) => l === 'BEGIN:VEVENT')).toHaveLength(1);
  });

  it('folds long lines at 75 octets without splitting a letter', () => {
    const ics = icsCalendar({ ...event, title: 'Ёлочные игрушки '.repeat(12) });
    const enc = new TextEncoder();
    for (const line of ics.split('\r\n')) expect(enc.encode(line).length, line).toBeLessThanOrEqual(75);
    const summary = ics
      .replace(/\r\n /g, '')
      .split('\r\n')
      .find((l) => l.startsWith('SUMMARY:'));
    expect(summary).toBe('SUMMARY:' + 'Ёлочные игрушки '.repeat(12));
  });
});
