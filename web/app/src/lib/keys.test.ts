import { describe, expect, it } from 'vitest';
import { opensSearch } from './keys';

describe('the "/" shortcut', () => {
  document.body.innerHTML = `<a id="link" href="#">x</a><input id="box"><textarea id="area"></textarea>
    <div contenteditable="true"><span id="edit">e</span></div><div contenteditable="false"><span id="fixed">f</span></div>
    <select id="pick"><option>1</option></select><button id="btn">b</button>`;
  const key = (id: string | null, over: Partial<KeyboardEvent> = {}) => ({
    key: '/',
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    defaultPrevented: false,
    target: id ? document.getElementById(id) : document.body,
    ...over,
  });

  it.each([
    ['the page', null, {}, true],
    ['a link', 'link', {}, true],
    ['a button', 'btn', {}, true],
    ['a non-editable block', 'fixed', {}, true],
    ['a text field', 'box', {}, false],
    ['a text area', 'area', {}, false],
    ['an editable block', 'edit', {}, false],
    ['a list box', 'pick', {}, false],
    ['Ctrl held', null, { ctrlKey: true }, false],
    ['another key', null, { key: '?' }, false],
    ['a key already handled', null, { defaultPrevented: true }, false],
  ] as const)('from %s: %s', (_, id, over, want) => {
    expect(opensSearch(key(id, over as Partial<KeyboardEvent>) as KeyboardEvent)).toBe(want);
  });
});
