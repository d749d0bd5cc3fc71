// Memory of a process tree, read from /proc.
import fs from 'node:fs';

// The process and all its descendants.
export function descendants(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    out.push(p);
    stack.push(...(children.get(p) || []));
  }
  return out;
}

// Proportional set size (shared pages split between the processes that map them), RSS and USS
// (the pages no other process maps), in KiB, of the tree less the processes `skip` picks. PSS
// depends on what else runs: every other process that maps the same libraries (another Qt
// WebEngine program on a shared machine) takes a share of their pages off this tree's figure.
// USS does not, but it leaves out the libraries' pages that the tree's own processes share.
export function memory(pid, skip = () => false) {
  let pss = 0;
  let rss = 0;
  let uss = 0;
  const pids = descendants(pid).filter((p) => !skip(p));
  const field = (text, name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] || 0);
  for (const p of pids) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += field(text, 'Pss');
      rss += field(text, 'Rss');
      uss += field(text, 'Private_Clean') + field(text, 'Private_Dirty');
    } catch {}
  }
  return { pss, rss, uss, processes: pids.length };
}
