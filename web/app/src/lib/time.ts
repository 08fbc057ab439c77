// The server prints times as "YYYY-MM-DD HH:MM:SS" in the zone the app names in its Timezone
// header, which is the browser's own; they are shown as they come, without the seconds.
export function shortTime(t: string): string {
  const m = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}):\d{2}$/.exec(t);
  return m ? `${m[1]} ${m[2]}` : t;
}
