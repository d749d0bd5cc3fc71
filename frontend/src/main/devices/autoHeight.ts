// Svelte action: the element's height follows its first child's height, so a CSS transition
// on height lets a dialog grow and shrink with its content. The element clips only while its
// height moves: a help panel inside may reach past it otherwise.
export function autoHeight(node: HTMLElement) {
  const inner = node.firstElementChild as HTMLElement | null;
  if (!inner || typeof ResizeObserver === 'undefined') return {};
  let last = -1;
  const settle = () => {
    node.style.overflow = '';
  };
  const apply = () => {
    const h = inner.offsetHeight;
    if (h === last) return;
    const first = last < 0;
    last = h;
    if (!first) node.style.overflow = 'hidden';
    node.style.height = `${h}px`;
    // No transition runs (reduced motion, or the first size): nothing will end it.
    if (first || getComputedStyle(node).transitionDuration.split(',').every((d) => parseFloat(d) === 0)) settle();
  };
  const observer = new ResizeObserver(apply);
  observer.observe(inner);
  node.addEventListener('transitionend', settle);
  node.addEventListener('transitioncancel', settle);
  apply();
  return {
    destroy: () => {
      observer.disconnect();
      node.removeEventListener('transitionend', settle);
      node.removeEventListener('transitioncancel', settle);
    },
  };
}
