// Keeps the active entry of an open drop-down list in view by scrolling the list alone:
// scrollIntoView would scroll the dialog or page around it too, and a scroll outside the list
// closes it.
export function showListEntry(list: HTMLElement | undefined, index: number): void {
  const item = list && index >= 0 ? (list.children[index] as HTMLElement | undefined) : undefined;
  if (!list || !item) return;
  if (item.offsetTop < list.scrollTop) list.scrollTop = item.offsetTop;
  else if (item.offsetTop + item.offsetHeight > list.scrollTop + list.clientHeight)
    list.scrollTop = item.offsetTop + item.offsetHeight - list.clientHeight;
}
