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

// Proportional set size (shared pages split between the processes that map them) and RSS, in KiB,
// of the tree less the processes `skip` picks.
export function memory(pid, skip = () => false) {
  let pss = 0;
  let rss = 0;
  const pids = descendants(pid).filter((p) => !skip(p));
  for (const p of pids) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += Number(text.match(/^Pss:\s+(\d+)/m)?.[1] || 0);
      rss += Number(text.match(/^Rss:\s+(\d+)/m)?.[1] || 0);
    } catch {}
  }
  return { pss, rss, processes: pids.length };
}
