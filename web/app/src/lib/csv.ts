// Reading a CSV file as spreadsheets write it: UTF-8 with or without a byte order mark, cells
// separated by commas or semicolons (the header line decides), quoted cells with separators,
// doubled quotes and line breaks inside, lines ending in CRLF, LF or CR. One pass, no recursion,
// no regular expression over the whole text: a file of any shape costs time in its length only.

export type CsvRow = { line: number; cells: string[] };
export type CsvFile = { separator: ',' | ';'; rows: CsvRow[]; unterminated: number | null };

// The bytes as UTF-8; null when they are not (a file saved in a legacy code page).
export function decodeUtf8(bytes: ArrayBuffer | Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

// The separator of the first line: the one of comma and semicolon seen more often outside quotes.
function separatorOf(text: string): ',' | ';' {
  let commas = 0;
  let semicolons = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === '\n' || c === '\r')) break;
    else if (!quoted && c === ',') commas++;
    else if (!quoted && c === ';') semicolons++;
  }
  return semicolons > commas ? ';' : ',';
}

// Rows with the number of the line each starts on; lines without any character are left out. A
// quote that is never closed takes the rest of the file into its cell and is reported by the line
// where it opened. A quote inside an unquoted cell is taken as it is.
export function readCsv(input: string): CsvFile {
  const text = input.startsWith('\ufeff') ? input.slice(1) : input;
  const separator = separatorOf(text);
  const rows: CsvRow[] = [];
  let cells: string[] = [];
  let cell = '';
  let quoted = false;
  let cellStarted = false; // the cell has a character, or opened with a quote
  let line = 1;
  let rowLine = 1;
  let openedAt = 0;
  const endRow = () => {
    cells.push(cell);
    if (cells.length > 1 || cells[0] !== '' || cellStarted) rows.push({ line: rowLine, cells });
    cells = [];
    cell = '';
    cellStarted = false;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        if (c === '\n' || (c === '\r' && text[i + 1] !== '\n')) line++;
        cell += c;
      }
      continue;
    }
    if (c === '"' && cell === '') {
      quoted = true;
      cellStarted = true;
      openedAt = line;
    } else if (c === separator) {
      cells.push(cell);
      cell = '';
      cellStarted = true;
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      endRow();
      line++;
      rowLine = line;
    } else {
      cell += c;
      cellStarted = true;
    }
  }
  const unterminated = quoted ? openedAt : null;
  if (cell !== '' || cells.length || cellStarted) endRow();
  return { separator, rows, unterminated };
}
