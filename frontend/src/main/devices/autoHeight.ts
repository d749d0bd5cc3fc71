// Svelte action: the element's height follows its first child's height, so a CSS transition
// on height lets a dialog grow and shrink with its content.
export function autoHeight(node: HTMLElement) {
  const inner = node.firstElementChild as HTMLElement | null;
  if (!inner || typeof ResizeObserver === 'undefined') return {};
  const apply = () => {
    node.style.height = `${inner.offsetHeight}px`;
  };
  const observer = new ResizeObserver(apply);
  observer.observe(inner);
  apply();
  return { destroy: () => observer.disconnect() };
}
