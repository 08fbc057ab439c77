// Long lists draw only the rows near the screen: a marker after the last row drawn asks for more
// while it is within a few screens of the viewport, one part per task, and rows that nobody
// scrolls to are never made. (Drawing all 500 rows of a place, even in parts, blocked a slow
// phone's main thread for over a second.)
//
//   <li use:nearScreen={more}></li>   with more(): boolean, false once every row is drawn

const MARGIN = '1200px 0px';

export function nearScreen(node: HTMLElement, more: () => boolean) {
  let ask = more;
  if (typeof IntersectionObserver === 'undefined') {
    while (ask());
    return { update: (m: () => boolean) => void (ask = m) };
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const io = new IntersectionObserver(
    (entries) => {
      if (!entries.some((e) => e.isIntersecting) || !ask()) return;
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
    update(m: () => boolean) {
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
