import { describe, expect, it } from 'vitest';
import { decodeUtf8, readCsv } from './csv';

const cells = (text: string) => readCsv(text).rows.map((r) => r.cells);

describe('the CSV reader', () => {
  it.each([
    [
      'commas, CRLF',
      'a,b\r\n1,2\r\n',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      'a byte order mark',
      '\ufeffa,b\n1,2',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      'semicolons, as a spreadsheet in many languages writes',
      'a;b\n1,5;2',
      [
        ['a', 'b'],
        ['1,5', '2'],
      ],
    ],
    [
      'the separator of the header line only',
      'a;b;c,d\n1,2;3',
      [
        ['a', 'b', 'c,d'],
        ['1,2', '3'],
      ],
    ],
    ['LF and lone CR line ends', 'a\n1\r2\r\n3', [['a'], ['1'], ['2'], ['3']]],
    [
      'quoted separators and doubled quotes',
      'a,b\n"x, y","say ""hi"""',
      [
        ['a', 'b'],
        ['x, y', 'say "hi"'],
      ],
    ],
    [
      'line breaks inside quotes, kept as written',
      'a,b\n"one\ntwo","three\r\nfour"',
      [
        ['a', 'b'],
        ['one\ntwo', 'three\r\nfour'],
      ],
    ],
    [
      'empty cells and a quoted empty cell',
      'a,b,c\n,,\n"",x,',
      [
        ['a', 'b', 'c'],
        ['', '', ''],
        ['', 'x', ''],
      ],
    ],
    ['blank lines left out', 'a\n\n\r\n1\n\n', [['a'], ['1']]],
    ['a quote inside an unquoted cell taken as it is', 'a\n5" pipe', [['a'], ['5" pipe']]],
    ['text after a closing quote kept', 'a\n"ab"cd', [['a'], ['abcd']]],
    [
      'no final line end',
      'a,b\n1,2',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    ['a lone separator makes two empty cells', 'a\n,', [['a'], ['', '']]],
    ['an empty file', '', []],
    ['only a mark', '\ufeff', []],
    ['NUL and other controls stay in the cell', 'a\nx\u0000y\u0007', [['a'], ['x\u0000y\u0007']]],
  ] as [string, string, string[][]][])('%s', (_, text, want) => {
    expect(cells(text)).toEqual(want);
  });

  it('numbers the lines where rows start, counting breaks inside quotes', () => {
    const file = readCsv('h\r\n"a\r\nb"\r\n\r\nc\n"d\ne\nf"\ng');
    expect(file.rows.map((r) => r.line)).toEqual([1, 2, 5, 6, 9]);
  });

  it('reports a quote that is never closed by the line where it opened', () => {
    const file = readCsv('a,b\n1,2\n"open,3\n4,5\n');
    expect(file.unterminated).toBe(3);
  });

  it('reads a large cell and many rows in time linear in the length', () => {
    const big = 'a\n"' + 'x'.repeat(2_000_000) + '"\n' + 'y\n'.repeat(100_000);
    const file = readCsv(big);
    expect(file.rows).toHaveLength(100_002);
    expect(file.rows[1].cells[0]).toHaveLength(2_000_000);
  });

  it('refuses bytes that are not UTF-8, keeps a mark for the reader to drop', () => {
    expect(decodeUtf8(new Uint8Array([0xef, 0xbb, 0xbf, 0x61]))).toBe('\ufeffa');
    expect(decodeUtf8(new TextEncoder().encode('Ёлка'))).toBe('Ёлка');
    expect(decodeUtf8(new Uint8Array([0xc0, 0xe5, 0xf0]))).toBeNull(); // windows-1251
  });
});
