// Long lists draw only the rows near the screen: a marker after the last row drawn asks for more
// while it is within a few screens of the viewport, one part per task, and rows that nobody
// scrolls to are never made. (Drawing all 500 rows of a place, even in parts, blocked a slow
// phone's main thread for over a second.) The marker says whether it is on the screen itself:
// then the person has reached the end of what is drawn, and a larger part catches up sooner than
// one small part a frame.
//
//   <li use:nearScreen={more}></li>   with more(onScreen: boolean): boolean, false once every row is drawn

const MARGIN = '1200px 0px';

export type More = (onScreen: boolean) => boolean;

export function nearScreen(node: HTMLElement, more: More) {
  let ask = more;
  if (typeof IntersectionObserver === 'undefined') {
    while (ask(false));
    return { update: (m: More) => void (ask = m) };
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const io = new IntersectionObserver(
    (entries) => {
      const near = entries.find((e) => e.isIntersecting);
      // The entry's own rectangle: reading it forces no layout.
      if (!near || !ask(near.boundingClientRect.top < innerHeight)) return;
      // Looked at again once the new rows are drawn, in a task of its own: still near, more.
      clearTimeout(timer);
      timer = setTimeout(() => {
        io.unobserve(node);
        io.observe(node);
      }, 0);
    },
    { rootMargin: MARGIN },
  );
  io.observe(node);
  return {
    update(m: More) {
      ask = m;
      io.unobserve(node);
      io.observe(node);
    },
    destroy() {
      clearTimeout(timer);
      io.disconnect();
    },
  };
}
