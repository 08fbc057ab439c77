// Keyboard shortcuts of every page. "/" opens the search, as on many sites, except while a text
// is being typed somewhere (a field, an editable element) or with a modifier held.
export function opensSearch(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'target' | 'defaultPrevented'>,
): boolean {
  if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return false;
  const el = e.target instanceof Element ? e.target : null;
  if (!el) return true;
  return !el.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])');
}
