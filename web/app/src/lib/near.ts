// Long lists draw only the rows near the screen: a marker after the last row drawn asks for more
// while it is within a few screens of the viewport, one part per task, and rows that nobody
// scrolls to are never made. (Drawing all 500 rows of a place, even in parts, blocked a slow
// phone's main thread for over a second.) The marker says whether it is on the screen itself:
// then the person has reached the end of what is drawn, and a larger part catches up sooner than
// one small part a frame. It also says how tall the rows drawn above it in its list are, from the
// observer's own rectangles (reading them forces no layout), so that the list can keep room for
// the rest.
//
//   <li use:nearScreen={more}></li>   with more(onScreen: boolean, drawn: number | null): boolean,
//                                     false once every row is drawn

const MARGIN = '1200px 0px';

export type More = (onScreen: boolean, drawn: number | null) => boolean;

export function nearScreen(node: HTMLElement, more: More) {
  let ask = more;
  const list = node.parentElement;
  if (typeof IntersectionObserver === 'undefined') {
    while (ask(false, null));
    return { update: (m: More) => void (ask = m) };
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const io = new IntersectionObserver(
    (entries) => {
      const near = entries.find((e) => e.target === node && e.isIntersecting);
      if (!near) return;
      const top = near.boundingClientRect.top;
      const start = entries.find((e) => e.target === list)?.boundingClientRect.top;
      if (!ask(top < innerHeight, start === undefined ? null : top - start)) return;
      // Looked at again once the new rows are drawn, in a task of its own: still near, more.
      clearTimeout(timer);
      timer = setTimeout(look, 0);
    },
    { rootMargin: MARGIN },
  );
  // Both observed afresh: the next callback brings both rectangles, measured at once.
  const look = () => {
    io.disconnect();
    io.observe(node);
    if (list) io.observe(list);
  };
  look();
  return {
    update(m: More) {
      ask = m;
      look();
    },
    destroy() {
      clearTimeout(timer);
      io.disconnect();
    },
  };
}
