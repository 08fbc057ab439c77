import { describe, expect, it } from 'vitest';
import { cameraProblem, placeIdFromLabel, placeIdFromTyped } from './scan';

describe('placeIdFromLabel', () => {
  it.each([
    ['http://127.0.0.1:8080/#/places/12', 12],
    ['https://inventory.example/sub/#/places/7', 7],
    ['https://inventory.example/#/places/7?x=1', 7],
    ['#/places/3', 3],
    ['  https://h/#/places/42\n', 42],
    // a label of another page, a thing, or anything that is no place address
    ['https://h/#/things/12', null],
    ['https://h/#/places/0', null],
    ['https://h/#/places/012', null],
    ['https://h/#/places/12abc', null],
    ['https://h/#/places/12345678901234567', null],
    ['https://h/places/12', null],
    ['javascript:alert(1)//#/places/1x', null],
    ['12', null],
    ['WIFI:S:home;T:WPA;P:secret;;', null],
    ['', null],
  ])('%j → %j', (text, want) => {
    expect(placeIdFromLabel(text)).toBe(want);
  });
});

describe('placeIdFromTyped', () => {
  it.each([
    ['12', 12],
    [' 12 ', 12],
    ['No. 12', 12],
    ['no 12', 12],
    ['№ 12', 12],
    ['#12', 12],
    ['0', null],
    ['-3', null],
    ['1.5', null],
    ['12 13', null],
    ['twelve', null],
    ['', null],
  ])('%j → %j', (text, want) => {
    expect(placeIdFromTyped(text)).toBe(want);
  });
});

describe('cameraProblem', () => {
  it.each([
    ['NotAllowedError', 'denied'],
    ['SecurityError', 'denied'],
    ['NotFoundError', 'missing'],
    ['OverconstrainedError', 'missing'],
    ['NotReadableError', 'busy'],
    ['NotSupportedError', 'unsupported'],
    ['TypeError', 'failed'],
  ])('%s → %s', (name, want) => {
    expect(cameraProblem(new DOMException('x', name), true)).toBe(want);
  });
  it('names the missing https before any error', () => {
    expect(cameraProblem(new DOMException('x', 'NotAllowedError'), false)).toBe('insecure');
    expect(cameraProblem(new TypeError('mediaDevices is undefined'), false)).toBe('insecure');
  });
});
